#include "ble/TBBeacon.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <span>

#include <fmt/format.h>

#include "ble/DesignatedProximityUUIDs.h"
#include "central/CentralManagerDelegate.h"

namespace {

// The iBeacon manufacturer data: company 0x004C (little-endian), type 0x02,
// length 0x15, then UUID, major, minor (big-endian) and measured power.
constexpr std::size_t kFrameSize = 25;
constexpr std::uint16_t kAppleCompanyId = 0x004C;
constexpr std::uint8_t kBeaconType = 0x02;
constexpr std::uint8_t kBeaconLength = 0x15;
constexpr std::size_t kUuidOffset = 4;
constexpr std::size_t kMajorOffset = 20;
constexpr std::size_t kMinorOffset = 22;
constexpr std::size_t kPowerOffset = 24;

// Log-distance fit used for RSSI/measured-power ratios of 1 and above.
constexpr double kFitFactor = 0.89976;
constexpr double kFitExponent = 7.7095;
constexpr double kFitOffset = 0.111;
constexpr double kNoDistance = -1.0;

constexpr std::array<const char*, 4> kProximityNames = {"Unknown", "Immediate", "Near", "Far"};

const platform::Bytes* manufacturerData(const platform::Dictionary& advertisementData)
{
    const auto entry = advertisementData.find(platform::CBAdvertisementDataManufacturerDataKey);
    if (entry == advertisementData.end()) {
        return nullptr;
    }
    return entry->second.get<platform::Bytes>();
}

bool isBeaconFrame(std::span<const std::uint8_t> data)
{
    if (data.size() != kFrameSize) {
        return false;
    }
    const auto company = static_cast<std::uint16_t>(data[0] | data[1] << 8);
    return company == kAppleCompanyId && data[2] == kBeaconType && data[3] == kBeaconLength;
}

std::uint16_t bigEndian16(std::span<const std::uint8_t> data, std::size_t offset)
{
    return static_cast<std::uint16_t>(data[offset] << 8 | data[offset + 1]);
}

platform::Uuid uuidAt(std::span<const std::uint8_t> data, std::size_t offset)
{
    platform::Uuid::Bytes bytes{};
    const auto field = data.subspan(offset, bytes.size());
    std::copy(field.begin(), field.end(), bytes.begin());
    return platform::Uuid(bytes);
}

double secondsSince1970()
{
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count();
}

std::string describe(const std::optional<platform::Number>& number)
{
    return number ? number->description() : "(null)";
}

}  // namespace

std::shared_ptr<TBBeacon> TBBeacon::initWithProximityUUID(std::optional<platform::Uuid> proximityUUID,
                                                          std::optional<platform::Number> major,
                                                          std::optional<platform::Number> minor,
                                                          std::optional<platform::Number> measuredPower)
{
    auto beacon = std::make_shared<TBBeacon>();
    beacon->setProximityUUID(std::move(proximityUUID));
    beacon->setMajor(std::move(major));
    beacon->setMinor(std::move(minor));
    beacon->setMeasuredPower(std::move(measuredPower));
    return beacon;
}

std::shared_ptr<TBBeacon> TBBeacon::beaconWithPeripheral(const std::shared_ptr<platform::Peripheral>& peripheral,
                                                         const platform::Dictionary& advertisementData,
                                                         const std::optional<platform::Number>& RSSI)
{
    const platform::Bytes* bytes = manufacturerData(advertisementData);
    if (bytes == nullptr || !isBeaconFrame(*bytes)) {
        return nullptr;
    }
    const std::span<const std::uint8_t> frame(*bytes);
    const platform::Uuid uuid = uuidAt(frame, kUuidOffset);
    std::uint16_t major = bigEndian16(frame, kMajorOffset);
    std::uint16_t minor = bigEndian16(frame, kMinorOffset);
    if (uuid.UUIDString() == kDesignatedProximityUUID) {
        const MajorMinor rearranged = rearrangeDesignatedMajorMinor(major, minor);
        major = rearranged.major;
        minor = rearranged.minor;
    }
    const auto measuredPower = static_cast<std::int8_t>(frame[kPowerOffset]);

    auto beacon = initWithProximityUUID(uuid, platform::Number::numberWithUnsignedShort(major),
                                        platform::Number::numberWithUnsignedShort(minor),
                                        platform::Number::numberWithShort(measuredPower));
    beacon->setName(peripheral ? peripheral->name() : std::nullopt);
    beacon->setRSSI(RSSI);
    beacon->setScanTime(secondsSince1970());
    beacon->updateDistanceProximity();
    return beacon;
}

void TBBeacon::updateDistanceProximity()
{
    distance_ = kNoDistance;
    const double rssi = RSSI_ ? RSSI_->doubleValue() : 0.0;
    if (rssi != 0.0) {
        const std::int32_t power = measuredPower_ ? measuredPower_->intValue() : 0;
        const double ratio = rssi / static_cast<double>(power);
        if (ratio < 1.0) {
            distance_ = std::pow(ratio, 10.0);
        } else {
            distance_ = kFitFactor * std::pow(ratio, kFitExponent) + kFitOffset;
        }
    }
    proximity_ = proximityForDistance(distance_);
}

std::int64_t TBBeacon::proximityForDistance(double distance)
{
    if (distance >= 2.0) {
        return ProximityFar;
    }
    if (distance >= 0.2) {
        return ProximityNear;
    }
    if (distance >= 0.0) {
        return ProximityImmediate;
    }
    return ProximityUnknown;
}

bool TBBeacon::isEqualToBeacon(const TBBeacon& beacon) const
{
    if (!proximityUUID_ || !beacon.proximityUUID_ ||
        proximityUUID_->UUIDString() != beacon.proximityUUID_->UUIDString()) {
        return false;
    }
    if (!major_ || !beacon.major_ || !major_->isEqualToNumber(*beacon.major_)) {
        return false;
    }
    return minor_ && beacon.minor_ && minor_->isEqualToNumber(*beacon.minor_);
}

std::string TBBeacon::description() const
{
    // A zone code outside the table (only a setter can store one) prints as unknown.
    const bool known = proximity_ >= 0 && proximity_ < static_cast<std::int64_t>(kProximityNames.size());
    const char* zone = kProximityNames[static_cast<std::size_t>(known ? proximity_ : ProximityUnknown)];
    return fmt::format("<TBBeacon:{}, UUID={}, major={}, minor={}, power={}db, RSSI={}db, distance={:.2f}m, "
                       "proximity={}, name={}>",
                       fmt::ptr(this), proximityUUID_ ? proximityUUID_->UUIDString() : "(null)", describe(major_),
                       describe(minor_), describe(measuredPower_), describe(RSSI_), distance_, zone,
                       name_ ? *name_ : "(null)");
}
