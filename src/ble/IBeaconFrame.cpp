/*
 * Converts between the raw bytes of an iBeacon frame and its typed fields. parse checks size and
 * header before it reads a field, and bytes writes the same layout through the same offset
 * constants, so the two must change together. The byte helpers come in two pairs because the
 * company identifier is little-endian while major and minor are big-endian.
 */
#include "ble/IBeaconFrame.h"

#include <algorithm>

#include "central/CentralManagerDelegate.h"

namespace {

std::uint16_t littleEndian16(std::span<const std::uint8_t> data, std::size_t offset)
{
    // No bounds check here: the caller guarantees that offset + 1 lies inside data. The bytes 4C
    // 00 give 0x4C | 0x00 << 8 = 0x004C.
    return static_cast<std::uint16_t>(data[offset] | data[offset + 1] << 8);
}

std::uint16_t bigEndian16(std::span<const std::uint8_t> data, std::size_t offset)
{
    return static_cast<std::uint16_t>(data[offset] << 8 | data[offset + 1]);
}

void putLittleEndian16(platform::Bytes& frame, std::size_t offset, std::uint16_t value)
{
    frame[offset] = static_cast<std::uint8_t>(value & 0xFFU);
    frame[offset + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putBigEndian16(platform::Bytes& frame, std::size_t offset, std::uint16_t value)
{
    frame[offset] = static_cast<std::uint8_t>(value >> 8);
    frame[offset + 1] = static_cast<std::uint8_t>(value & 0xFFU);
}

}  // namespace

std::optional<IBeaconFrame> IBeaconFrame::parse(std::span<const std::uint8_t> data)
{
    // The size test must stay first: short-circuiting then keeps the header reads in range for an
    // empty or short span.
    if (data.size() != kSize || littleEndian16(data, kCompanyOffset) != kCompanyIdentifier ||
        data[kTypeOffset] != kType || data[kLengthOffset] != kLength) {
        return std::nullopt;
    }
    platform::Uuid::Bytes uuid{};
    std::copy_n(data.begin() + kUuidOffset, uuid.size(), uuid.begin());
    // The power byte is two's complement, so 0xC5 (197) becomes 197 - 256 = -59.
    return IBeaconFrame{platform::Uuid(uuid), bigEndian16(data, kMajorOffset), bigEndian16(data, kMinorOffset),
                        static_cast<std::int8_t>(data[kPowerOffset])};
}

platform::Bytes IBeaconFrame::bytes() const
{
    platform::Bytes frame(kSize);
    putLittleEndian16(frame, kCompanyOffset, kCompanyIdentifier);
    frame[kTypeOffset] = kType;
    frame[kLengthOffset] = kLength;
    std::copy(proximityUUID.bytes().begin(), proximityUUID.bytes().end(), frame.begin() + kUuidOffset);
    putBigEndian16(frame, kMajorOffset, major);
    putBigEndian16(frame, kMinorOffset, minor);
    frame[kPowerOffset] = static_cast<std::uint8_t>(measuredPower);
    return frame;
}

platform::Dictionary IBeaconFrame::advertisementData() const
{
    return {{platform::CBAdvertisementDataManufacturerDataKey, platform::Value(bytes())}};
}
