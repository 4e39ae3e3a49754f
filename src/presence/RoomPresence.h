#pragma once

#include <functional>
#include <map>
#include <optional>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/Timer.h"
#include "message/BeaconRow.h"

// Which beacons are in this room, from the scanner's publications. The
// scanner publishes every beacon of its list every few seconds, also one that
// fell silent long ago, with its old values: a beacon counts as heard only
// when its "scanTime" moved on. What a consumer is told is kept sparse:
// arrival at once, then a report only when at least minInterval has passed
// and the distance changed by minChange, or maxInterval passed (so that a
// consumer's own timeout does not take a still beacon for gone). A beacon
// not heard for awayAfter seconds has left, once.
class RoomPresence {
public:
    struct Policy {
        double awayAfter = 120.0;
        double minInterval = 10.0;
        double maxInterval = 60.0;
        double minChange = 0.5;
    };
    enum class Change { Arrived, Moved, Left };
    // The row's id (BeaconRow::id) and the row last heard.
    using Handler = std::function<void(Change change, const std::string& id, const BeaconRow& row)>;
    // Seconds since 1970, for the age of the "scanTime" seen first.
    using WallClock = std::function<double()>;

    RoomPresence(Policy policy, Handler handler, WallClock wallClock);
    ~RoomPresence();
    RoomPresence(const RoomPresence&) = delete;
    RoomPresence& operator=(const RoomPresence&) = delete;

    // One publication's payload: a list of beacon dictionaries or one.
    void update(const JsonValue& payload);

private:
    struct Tracked {
        BeaconRow row;
        double scanTime = 0.0;
        platform::TimePoint heard{};
        platform::TimePoint sent{};
        double sentDistance = 0.0;
        bool present = false;
    };

    void heard(const std::string& id, const BeaconRow& row);
    bool isFresh(const Tracked* tracked, double scanTime) const;
    bool worthReporting(const Tracked& tracked, platform::TimePoint now) const;
    void report(Change change, const std::string& id, Tracked& tracked, platform::TimePoint now);
    void scheduleAwayCheck(platform::TimePoint now);
    void checkAway();

    Policy policy_;
    Handler handler_;
    WallClock wallClock_;
    std::map<std::string, Tracked> beacons_;
    std::shared_ptr<platform::Timer> awayCheck_;
};
