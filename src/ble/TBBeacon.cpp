/*
 * Turns an advertisement into a beacon record and estimates how far away its sender is.
 * beaconWithPeripheral has IBeaconFrame parse the manufacturer data, fills the record and then
 * runs updateDistanceProximity, which sends RSSI and measured power through distanceForSignal and
 * the result through proximityForDistance. The setters do not recompute, so after a new RSSI or
 * measured power the distance and zone stay as they were until updateDistanceProximity runs again.
 */
#include "ble/TBBeacon.h"

#include <array>
#include <cmath>

#include <fmt/format.h>

#include "ble/DesignatedProximityUUIDs.h"
#include "ble/IBeaconFrame.h"
#include "central/CentralManagerDelegate.h"
#include "core/Clock.h"

namespace {

// Log-distance fit used for RSSI/measured-power ratios of 1 and above.
constexpr double kFitFactor = 0.89976;
constexpr double kFitExponent = 7.7095;
constexpr double kFitOffset = 0.111;
constexpr double kNoDistance = -1.0;

// Indexed by zone code.
constexpr std::array<std::string_view, 4> kProximityNames = {"Unknown", "Immediate", "Near", "Far"};
// Ties the table's length to the last zone code, because proximityName uses the code as an index.
static_assert(kProximityNames.size() == TBBeacon::ProximityFar + 1);

const platform::Bytes* manufacturerData(const platform::Dictionary& advertisementData)
{
    const auto entry = advertisementData.find(platform::CBAdvertisementDataManufacturerDataKey);
    if (entry == advertisementData.end()) {
        return nullptr;
    }
    return entry->second.get<platform::Bytes>();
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
    const auto frame = bytes ? IBeaconFrame::parse(*bytes) : std::nullopt;
    if (!frame) {
        return nullptr;
    }
    MajorMinor identity{frame->major, frame->minor};
    // For the designated UUID the record keeps the rearranged pair, so equality and lookups by
    // major and minor work on those numbers and not on the ones in the frame.
    if (frame->proximityUUID.UUIDString() == kDesignatedProximityUUID) {
        identity = rearrangeDesignatedMajorMinor(frame->major, frame->minor);
    }

    auto beacon = initWithProximityUUID(frame->proximityUUID, platform::Number::numberWithUnsignedShort(identity.major),
                                        platform::Number::numberWithUnsignedShort(identity.minor),
                                        platform::Number::numberWithShort(frame->measuredPower));
    beacon->setName(peripheral ? peripheral->name() : std::nullopt);
    beacon->setRSSI(RSSI);
    beacon->setScanTime(platform::secondsSince1970());
    // Has to follow setRSSI: with the RSSI still absent the estimate would come out as -1.0 and
    // unknown.
    beacon->updateDistanceProximity();
    return beacon;
}

void TBBeacon::updateDistanceProximity()
{
    // An absent RSSI counts as 0, which distanceForSignal answers with -1.0 and
    // proximityForDistance then maps to ProximityUnknown.
    const double rssi = RSSI_ ? RSSI_->doubleValue() : 0.0;
    distance_ = distanceForSignal(rssi, measuredPower_ ? measuredPower_->intValue() : 0);
    proximity_ = proximityForDistance(distance_);
}

double TBBeacon::distanceForSignal(double rssi, std::int32_t measuredPower)
{
    if (rssi == 0.0) {
        return kNoDistance;
    }
    const double ratio = rssi / static_cast<double>(measuredPower);
    if (ratio < 1.0) {
        // Signal stronger than at one metre: RSSI -50 with power -59 gives a ratio of about 0.847,
        // and its tenth power is about 0.19 m, which is Immediate.
        return std::pow(ratio, 10.0);
    }
    // RSSI -70 with power -59 gives a ratio of about 1.186 and so about 3.47 m, which is Far. At a
    // ratio of exactly 1 this yields 1.011 m, close to the 1 m that the other branch approaches.
    return kFitFactor * std::pow(ratio, kFitExponent) + kFitOffset;
}

std::int64_t TBBeacon::proximityForDistance(double distance)
{
    // The tests run from far to near and each lower bound is inclusive: 2.0 is Far, 0.2 is Near,
    // 0.0 is Immediate. The -1.0 of a missing estimate and NaN fail all three comparisons and end
    // as unknown.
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

std::optional<std::string_view> TBBeacon::proximityName(std::int64_t proximity)
{
    // The check is done on the signed value, since a negative code cast to size_t would become a
    // huge index.
    if (proximity < 0 || proximity >= static_cast<std::int64_t>(kProximityNames.size())) {
        return std::nullopt;
    }
    return kProximityNames[static_cast<std::size_t>(proximity)];
}

bool TBBeacon::isEqualToBeacon(const TBBeacon& beacon) const
{
    // Name, RSSI, measured power and times take no part, so two sightings of one beacon compare
    // equal even when the signal has changed.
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
    const std::string_view zone = proximityName(proximity_).value_or(kProximityNames[ProximityUnknown]);
    return fmt::format("<TBBeacon:{}, UUID={}, major={}, minor={}, power={}db, RSSI={}db, distance={:.2f}m, "
                       "proximity={}, name={}>",
                       fmt::ptr(this), proximityUUID_ ? proximityUUID_->UUIDString() : "(null)", describe(major_),
                       describe(minor_), describe(measuredPower_), describe(RSSI_), distance_, zone,
                       name_ ? *name_ : "(null)");
}
