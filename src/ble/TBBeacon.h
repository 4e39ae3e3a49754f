#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "central/Peripheral.h"
#include "core/Number.h"
#include "core/Uuid.h"
#include "core/Value.h"

class TBBeacon;

// Anything that names a beacon record: the record itself (or one of a derived
// class), or a plain or shared pointer to one, which may be empty.
template <typename T>
concept RefersToBeacon = std::derived_from<std::remove_cvref_t<T>, TBBeacon> ||
                         std::is_convertible_v<T, const TBBeacon*> ||
                         std::is_convertible_v<T, std::shared_ptr<const TBBeacon>>;

// One iBeacon heard on the air: identity (proximity UUID, major, minor),
// calibration (measured power), what the radio reported with it (peripheral
// name, RSSI), the distance and zone estimated from these, and two times.
class TBBeacon {
public:
    // Proximity zone codes.
    enum Proximity : std::int64_t { ProximityUnknown = 0, ProximityImmediate = 1, ProximityNear = 2, ProximityFar = 3 };

    // Every object field absent, every number 0.
    TBBeacon() = default;

    // Sets the identity and calibration only; distance and zone stay 0.
    static std::shared_ptr<TBBeacon> initWithProximityUUID(std::optional<platform::Uuid> proximityUUID,
                                                           std::optional<platform::Number> major,
                                                           std::optional<platform::Number> minor,
                                                           std::optional<platform::Number> measuredPower);

    // Parses the advertisement's manufacturer data as an iBeacon frame; none
    // when it is not one. Silent: undecodable advertisements are the norm.
    static std::shared_ptr<TBBeacon> beaconWithPeripheral(const std::shared_ptr<platform::Peripheral>& peripheral,
                                                          const platform::Dictionary& advertisementData,
                                                          const std::optional<platform::Number>& RSSI);

    // Recomputes distance and proximity from RSSI and measured power.
    void updateDistanceProximity();
    // Metres from a signal strength and the measured power at one metre, by
    // the log-distance fit; -1.0 (no estimate) for an RSSI of 0.
    static double distanceForSignal(double rssi, std::int32_t measuredPower);
    // The zone a distance in metres falls in (NaN: unknown).
    static std::int64_t proximityForDistance(double distance);
    // "Unknown", "Immediate", "Near" or "Far"; none for a code outside the zones.
    static std::optional<std::string_view> proximityName(std::int64_t proximity);

    // Same proximity UUID text, major and minor. A record without a proximity
    // UUID, major or minor equals no record.
    bool isEqualToBeacon(const TBBeacon& beacon) const;

    // Equality with any object: a record compares as isEqualToBeacon, an empty
    // pointer and every other kind of object compare unequal.
    bool isEqualTo(const TBBeacon& object) const { return isEqualToBeacon(object); }
    bool isEqualTo(const TBBeacon* object) const { return object != nullptr && isEqualToBeacon(*object); }
    bool isEqualTo(const std::shared_ptr<const TBBeacon>& object) const { return isEqualTo(object.get()); }
    template <typename Other>
        requires(!RefersToBeacon<const Other&>)
    bool isEqualTo(const Other&) const
    {
        return false;
    }

    // "<TBBeacon:0x..., UUID=..., major=..., ...>" for the log.
    std::string description() const;

    const std::optional<platform::Uuid>& proximityUUID() const { return proximityUUID_; }
    void setProximityUUID(std::optional<platform::Uuid> value) { proximityUUID_ = std::move(value); }
    const std::optional<platform::Number>& major() const { return major_; }
    void setMajor(std::optional<platform::Number> value) { major_ = std::move(value); }
    const std::optional<platform::Number>& minor() const { return minor_; }
    void setMinor(std::optional<platform::Number> value) { minor_ = std::move(value); }
    const std::optional<platform::Number>& measuredPower() const { return measuredPower_; }
    void setMeasuredPower(std::optional<platform::Number> value) { measuredPower_ = std::move(value); }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> value) { name_ = std::move(value); }
    const std::optional<platform::Number>& RSSI() const { return RSSI_; }
    void setRSSI(std::optional<platform::Number> value) { RSSI_ = std::move(value); }
    double distance() const { return distance_; }
    void setDistance(double value) { distance_ = value; }
    std::int64_t proximity() const { return proximity_; }
    void setProximity(std::int64_t value) { proximity_ = value; }
    double scanTime() const { return scanTime_; }
    void setScanTime(double value) { scanTime_ = value; }
    double lastQueryTime() const { return lastQueryTime_; }
    void setLastQueryTime(double value) { lastQueryTime_ = value; }

private:
    std::optional<platform::Uuid> proximityUUID_;
    std::optional<platform::Number> major_;
    std::optional<platform::Number> minor_;
    std::optional<platform::Number> measuredPower_;
    std::optional<std::string> name_;
    std::optional<platform::Number> RSSI_;
    double distance_ = 0.0;
    std::int64_t proximity_ = 0;
    double scanTime_ = 0.0;
    double lastQueryTime_ = 0.0;
};
