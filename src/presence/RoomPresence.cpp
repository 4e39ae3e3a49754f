/*
 * Tracks beacons from rows of scanner data and tells the handler when one arrives, moves, leaves
 * or is forgotten. update filters the rows and hands each to heard, which checks the scan time,
 * works out the distance and reports. The timer set by schedule runs checkAway for what follows
 * from silence. Both paths share one map of beacons, where the present and announced flags decide
 * which instant a beacon waits for.
 */
#include "presence/RoomPresence.h"

#include <algorithm>
#include <cmath>

RoomPresence::RoomPresence(Policy policy, Handler handler, WallClock wallClock)
    : policy_(std::move(policy)), handler_(std::move(handler)), wallClock_(std::move(wallClock))
{
}

RoomPresence::~RoomPresence()
{
    // The timer's callback holds this object's address, so it must not run after destruction. No
    // departures are reported here; leaveAll does that and has to be called before.
    if (awayCheck_) {
        awayCheck_->invalidate();
    }
}

void RoomPresence::update(const JsonValue& payload)
{
    for (const auto& row : BeaconRow::rowsFromPayload(payload)) {
        // heard relies on this check: it dereferences the scan time, and a NaN would make its time
        // comparisons come out false.
        if (auto id = row.id(); id && row.scanTime && std::isfinite(*row.scanTime) && accepts(*id)) {
            heard(*id, row);
        }
    }
}

bool RoomPresence::calibrate(const std::string& id, Calibration calibration)
{
    if (!calibration.name && !calibration.measuredPower) {
        calibrations_.erase(id);
        return true;
    }
    if (calibrations_.size() >= kMaxCalibrations && !calibrations_.contains(id)) {
        return false;
    }
    // Replaces the whole entry, so a calibration with only a name drops a measured power set
    // before.
    calibrations_[id] = std::move(calibration);
    return true;
}

bool RoomPresence::recall(const std::string& id)
{
    if (beacons_.contains(id)) {
        return false;
    }
    Tracked& tracked = beacons_[id];
    // Taking now as the scan time starts the forget period here, and announced without present
    // makes dueAt wait for forgetting.
    tracked.scanTime = wallClock_();
    tracked.leftAt = tracked.scanTime;
    tracked.announced = true;
    schedule();
    return true;
}

void RoomPresence::leaveAll()
{
    const double now = wallClock_();
    for (auto& [id, tracked] : beacons_) {
        if (tracked.present) {
            tracked.present = false;
            tracked.leftAt = now;
            report(Change::Left, id, tracked);
        }
    }
}

bool RoomPresence::accepts(const std::string& id) const
{
    const auto matches = [&id](const std::vector<std::string>& list) {
        return std::any_of(list.begin(), list.end(), [&id](const std::string& prefix) { return id.starts_with(prefix); });
    };
    return (policy_.include.empty() || matches(policy_.include)) && !matches(policy_.exclude);
}

void RoomPresence::heard(const std::string& id, const BeaconRow& row)
{
    auto found = beacons_.find(id);
    Tracked* tracked = found == beacons_.end() ? nullptr : &found->second;
    if (!isFresh(tracked, *row.scanTime)) {
        if (tracked == nullptr) {
            // Remembered, so that its next fresh report counts as heard.
            beacons_[id].scanTime = *row.scanTime;
        }
        return;
    }
    if (tracked == nullptr) {
        tracked = &beacons_[id];
    }
    // Stored before the checks below, so the same row published again no longer counts as fresh.
    tracked->scanTime = *row.scanTime;
    // A sighting from before it was said to have left, published late, or
    // one too old to count, does not bring it back.
    const bool arriving = !tracked->present;
    // With leftAt at 1000, a sighting from 995 that comes in afterwards is ignored, even if it is
    // newer than the last one known.
    if (arriving && (tracked->scanTime <= tracked->leftAt || wallClock_() - tracked->scanTime >= policy_.awayAfter)) {
        return;
    }
    if (arriving) {
        // A new filter for each arrival: the first RSSI is taken as it is, not drawn towards
        // values from before the absence.
        tracked->filter.emplace(policy_.filter);
    }
    // Without a distance estimate a beacon has nothing to report.
    if (!estimate(*tracked, id, row)) {
        return;
    }
    if (arriving) {
        tracked->present = true;
        tracked->announced = true;
        report(Change::Arrived, id, *tracked);
        // The pending timer may be set for a later instant than this beacon's, or there may be
        // none.
        schedule();
    } else if (worthReporting(*tracked)) {
        report(Change::Moved, id, *tracked);
    }
}

// Seen before: its scan time moved on. Seen first: heard within the away time.
bool RoomPresence::isFresh(const Tracked* tracked, double scanTime) const
{
    if (tracked != nullptr) {
        return scanTime > tracked->scanTime;
    }
    return wallClock_() - scanTime < policy_.awayAfter;
}

// The row as calibrated for this beacon, its distance from the filtered RSSI.
bool RoomPresence::estimate(Tracked& tracked, const std::string& id, BeaconRow row)
{
    if (const auto calibration = calibrations_.find(id); calibration != calibrations_.end()) {
        row.name = calibration->second.name ? calibration->second.name : row.name;
        row.measuredPower = calibration->second.measuredPower ? calibration->second.measuredPower : row.measuredPower;
    }
    // 0 counts as no value for both. Returning before the filter runs leaves it and the last
    // reading as they were.
    if (!row.rssi || *row.rssi == 0 || !row.measuredPower || *row.measuredPower == 0) {
        return false;
    }
    // The filter is set by now, since heard creates it on arrival and a beacon is present only
    // after that.
    const double rssi = tracked.filter->filter(static_cast<double>(*row.rssi), tracked.scanTime);
    tracked.reading.raw = BeaconRow::distanceForSignal(static_cast<double>(*row.rssi), *row.measuredPower);
    row.distance = BeaconRow::distanceForSignal(rssi, *row.measuredPower);
    row.proximity = BeaconRow::proximityForDistance(*row.distance);
    tracked.reading.row = std::move(row);
    return true;
}

bool RoomPresence::worthReporting(const Tracked& tracked) const
{
    if (policy_.interval <= 0.0 && policy_.minChange <= 0.0) {
        return true;
    }
    if (policy_.interval > 0.0 && tracked.scanTime - tracked.sentScanTime >= policy_.interval) {
        return true;
    }
    // Measured from the distance last sent, not last heard, so slow drift adds up: with a
    // minChange of 0.5 and 2.0 m sent, 2.3 m is held back and 2.5 m goes out.
    return policy_.minChange > 0.0 &&
           std::abs(tracked.reading.row.distance.value_or(0.0) - tracked.sentDistance) >= policy_.minChange;
}

void RoomPresence::report(Change change, const std::string& id, Tracked& tracked)
{
    tracked.sentScanTime = tracked.scanTime;
    tracked.sentDistance = tracked.reading.row.distance.value_or(0.0);
    if (handler_) {
        handler_(change, id, tracked.reading);
    }
}

// Present: when it leaves. Left: when what was said of it is cleared.
std::optional<double> RoomPresence::dueAt(const Tracked& tracked) const
{
    if (tracked.present) {
        return tracked.scanTime + policy_.awayAfter;
    }
    if (tracked.announced) {
        // Counted from the last sighting, not from leaving: heard at 1000 under the default
        // policy, a beacon is due to leave at 1120 and to be forgotten at 87400.
        return tracked.scanTime + policy_.forgetAfter;
    }
    return std::nullopt;
}

// One timer, due at the earliest beacon's instant. A fresh sighting only
// moves its own instant later, so a pending timer is at worst early, and
// then finds nothing due and sets itself again.
void RoomPresence::schedule()
{
    if (awayCheck_) {
        awayCheck_->invalidate();
    }
    std::optional<double> earliest;
    for (const auto& [id, tracked] : beacons_) {
        if (const auto due = dueAt(tracked); due && (!earliest || *due < *earliest)) {
            earliest = due;
        }
    }
    if (!earliest) {
        return;
    }
    awayCheck_ = platform::Timer::scheduledTimerWithTimeInterval(std::max(*earliest - wallClock_(), 0.0), false,
                                                                 [this](platform::Timer&) { checkAway(); });
}

void RoomPresence::checkAway()
{
    const double now = wallClock_();
    for (auto it = beacons_.begin(); it != beacons_.end();) {
        Tracked& tracked = it->second;
        const auto due = dueAt(tracked);
        if (!due || now < *due) {
            ++it;
        } else if (tracked.present) {
            tracked.present = false;
            tracked.leftAt = now;
            report(Change::Left, it->first, tracked);
            ++it;
        } else {
            report(Change::Forgotten, it->first, tracked);
            // Erased only after the report, which still uses the entry's id and reading.
            it = beacons_.erase(it);
        }
    }
    schedule();
}
