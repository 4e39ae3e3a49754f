#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>

#include "core/Uuid.h"
#include "core/Value.h"

// The iBeacon frame, as an advertisement's manufacturer data carries it: the
// company identifier little-endian (as every manufacturer data starts), then
// the type, the length of the rest, and the fields, big-endian.
//
//   offset  0   1   2   3   4 ........ 19   20  21   22  23   24
//          4C  00  02  15   proximity UUID   major    minor    measured power
//          company type len                  (big-endian)      (signed dBm at 1 m)
struct IBeaconFrame {
    static constexpr std::uint16_t kCompanyIdentifier = 0x004C;
    static constexpr std::uint8_t kType = 0x02;
    static constexpr std::uint8_t kLength = 0x15;

    static constexpr std::size_t kCompanyOffset = 0;
    static constexpr std::size_t kTypeOffset = 2;
    static constexpr std::size_t kLengthOffset = 3;
    static constexpr std::size_t kUuidOffset = 4;
    static constexpr std::size_t kMajorOffset = kUuidOffset + std::tuple_size_v<platform::Uuid::Bytes>;
    static constexpr std::size_t kMinorOffset = kMajorOffset + 2;
    static constexpr std::size_t kPowerOffset = kMinorOffset + 2;
    static constexpr std::size_t kSize = kPowerOffset + 1;

    static_assert(kMajorOffset == 20 && kMinorOffset == 22 && kPowerOffset == 24 && kSize == 25);
    static_assert(kSize - (kLengthOffset + 1) == kLength, "the length byte counts what follows it");

    platform::Uuid proximityUUID;
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    std::int8_t measuredPower = 0;

    // The fields of an iBeacon frame; none for data of any other size or header.
    static std::optional<IBeaconFrame> parse(std::span<const std::uint8_t> data);

    // The frame's bytes.
    platform::Bytes bytes() const;
    // Advertisement data as a central reports it, carrying the frame as its
    // manufacturer data: what a beacon sends, for tests, benchmarks and demos.
    platform::Dictionary advertisementData() const;

    bool operator==(const IBeaconFrame&) const = default;
};
