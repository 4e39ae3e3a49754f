#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Timer.h"
#include "message/BeaconRow.h"
#include "presence/OneEuroFilter.h"

// Which beacons are in this room, from the scanner's publications. The
// scanner publishes every beacon of its list once per period, also one that
// fell silent long ago, with its old values: a beacon counts as heard only
// when its "scanTime" moved on, and every such fresh report is passed on
// unless a rate limit is set. Its distance is the scanner's curve over the
// RSSI smoothed by a 1€ filter, beside the raw one of the report.
//
// Leaving is judged from when the scanner heard a beacon ("scanTime", wall
// clock), not from when a publication arrived, so a sighting published late
// neither delays nor undoes it; one timer on the loop's clock watches the
// next beacon due to leave, whether or not publications still come.
class RoomPresence {
public:
    struct Policy {
        double awayAfter = 120.0;
        // A beacon unheard this long is forgotten, and so is what was said of it.
        double forgetAfter = 86400.0;
        // Both 0: every fresh report is passed on. Otherwise one is passed on
        // once `interval` seconds passed since the last one sent, or once the
        // distance moved `minChange` metres from it, whichever comes first.
        double interval = 0.0;
        double minChange = 0.0;
        OneEuroFilter::Parameters filter;
        // Ids or id prefixes; an empty include list takes every beacon.
        std::vector<std::string> include;
        std::vector<std::string> exclude;
    };
    enum class Change { Arrived, Moved, Left, Forgotten };
    // What is known of a beacon: its last fresh row with the filtered
    // distance and its zone, and the distance of that report alone.
    struct Reading {
        BeaconRow row;
        double raw = 0.0;
    };
    using Handler = std::function<void(Change change, const std::string& id, const Reading& reading)>;
    // Seconds since 1970, the clock of "scanTime".
    using WallClock = std::function<double()>;
    // A beacon's own name and measured power, in place of what it sends.
    struct Calibration {
        std::optional<std::string> name;
        std::optional<std::int64_t> measuredPower;
    };

    RoomPresence(Policy policy, Handler handler, WallClock wallClock);
    ~RoomPresence();
    RoomPresence(const RoomPresence&) = delete;
    RoomPresence& operator=(const RoomPresence&) = delete;

    // One publication's payload: a list of beacon dictionaries or one.
    void update(const JsonValue& payload);
    // Applies to the beacon's next reports; an empty one takes it back.
    // False, and nothing changed, for a new beacon once kMaxCalibrations are held.
    bool calibrate(const std::string& id, Calibration calibration);
    static constexpr std::size_t kMaxCalibrations = 1024;
    // A beacon that an earlier run reported: taken as having left now, so
    // that it is forgotten unless heard again. False for one known already.
    bool recall(const std::string& id);
    // Every present beacon leaves now (the node is going away).
    void leaveAll();
    // Whether the lists let this beacon through.
    bool accepts(const std::string& id) const;

private:
    struct Tracked {
        Reading reading;
        double scanTime = 0.0;
        double sentScanTime = 0.0;
        double sentDistance = 0.0;
        bool present = false;
        bool announced = false;
        // Wall time it was said to have left; older sightings do not undo it.
        double leftAt = 0.0;
        std::optional<OneEuroFilter> filter;
    };

    void heard(const std::string& id, const BeaconRow& row);
    bool isFresh(const Tracked* tracked, double scanTime) const;
    bool estimate(Tracked& tracked, const std::string& id, BeaconRow row);
    bool worthReporting(const Tracked& tracked) const;
    void report(Change change, const std::string& id, Tracked& tracked);
    void schedule();
    std::optional<double> dueAt(const Tracked& tracked) const;
    void checkAway();

    Policy policy_;
    Handler handler_;
    WallClock wallClock_;
    std::map<std::string, Tracked> beacons_;
    std::map<std::string, Calibration> calibrations_;
    std::shared_ptr<platform::Timer> awayCheck_;
};
