#pragma once

#include <cstdint>
#include <string_view>

// Proximity UUIDs of the system's own beacons, in their upper-case text form.
//
// Beacons advertising kDesignatedProximityUUID carry their major and minor
// scrambled on the air; the beacon record undoes this with
// rearrangeDesignatedMajorMinor. kSecondDesignatedProximityUUID marks the
// other family of own beacons, whose major and minor are sent as they are.
inline constexpr std::string_view kDesignatedProximityUUID = "5D505A78-D773-4341-863A-12F757D5C2FB";
inline constexpr std::string_view kSecondDesignatedProximityUUID = "CC463044-0544-4865-8C7C-75FDF23BDAD8";

struct MajorMinor {
    std::uint16_t major;
    std::uint16_t minor;

    bool operator==(const MajorMinor&) const = default;
};

// The rearrangement of the 32 bits of major and minor for the designated UUID:
// the high bytes of the received major and minor form the new major, the low
// bytes form the new minor, each pair in the order major, minor.
//
//   received  major = A1 A0, minor = B1 B0
//   result    major = A1 B1, minor = A0 B0
//
// It transposes the 2x2 byte matrix, so it is its own inverse (and therefore
// a bijection on the 32 bits): beacons are programmed with the same function.
constexpr MajorMinor rearrangeDesignatedMajorMinor(std::uint16_t major, std::uint16_t minor)
{
    const auto high = [](std::uint16_t v) { return static_cast<std::uint16_t>(v >> 8); };
    const auto low = [](std::uint16_t v) { return static_cast<std::uint16_t>(v & 0xFFU); };
    return MajorMinor{static_cast<std::uint16_t>(high(major) << 8 | high(minor)),
                      static_cast<std::uint16_t>(low(major) << 8 | low(minor))};
}
