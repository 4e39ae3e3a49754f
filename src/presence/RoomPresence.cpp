#include "presence/RoomPresence.h"

#include <algorithm>
#include <cmath>

#include "core/RunLoop.h"

RoomPresence::RoomPresence(Policy policy, Handler handler, WallClock wallClock)
    : policy_(policy), handler_(std::move(handler)), wallClock_(std::move(wallClock))
{
}

RoomPresence::~RoomPresence()
{
    if (awayCheck_) {
        awayCheck_->invalidate();
    }
}

void RoomPresence::update(const JsonValue& payload)
{
    for (const auto& row : BeaconRow::rowsFromPayload(payload)) {
        if (auto id = row.id(); id && row.scanTime && std::isfinite(*row.scanTime)) {
            heard(*id, row);
        }
    }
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
    const auto now = platform::RunLoop::current().now();
    tracked->row = row;
    tracked->scanTime = *row.scanTime;
    tracked->heard = now;
    // Without a distance estimate a beacon is present but has nothing to report.
    if (!row.distance || !std::isfinite(*row.distance) || *row.distance < 0.0) {
        return;
    }
    if (!tracked->present) {
        tracked->present = true;
        scheduleAwayCheck(now);
        report(Change::Arrived, id, *tracked, now);
    } else if (worthReporting(*tracked, now)) {
        report(Change::Moved, id, *tracked, now);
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

bool RoomPresence::worthReporting(const Tracked& tracked, platform::TimePoint now) const
{
    const double since = platform::Seconds(now - tracked.sent).count();
    if (since >= policy_.maxInterval) {
        return true;
    }
    return since >= policy_.minInterval && std::abs(*tracked.row.distance - tracked.sentDistance) >= policy_.minChange;
}

void RoomPresence::report(Change change, const std::string& id, Tracked& tracked, platform::TimePoint now)
{
    tracked.sent = now;
    tracked.sentDistance = tracked.row.distance.value_or(0.0);
    if (handler_) {
        handler_(change, id, tracked.row);
    }
}

// One timer, due when the beacon heard longest ago would leave: hearing a
// beacon only moves its own time later, so a pending timer is never late.
void RoomPresence::scheduleAwayCheck(platform::TimePoint now)
{
    if (awayCheck_ && awayCheck_->isValid()) {
        return;
    }
    std::optional<platform::TimePoint> earliest;
    for (const auto& [id, tracked] : beacons_) {
        if (tracked.present && (!earliest || tracked.heard < *earliest)) {
            earliest = tracked.heard;
        }
    }
    if (!earliest) {
        return;
    }
    const double due = policy_.awayAfter - platform::Seconds(now - *earliest).count();
    awayCheck_ = platform::Timer::scheduledTimerWithTimeInterval(std::max(due, 0.0), false,
                                                                 [this](platform::Timer&) { checkAway(); });
}

void RoomPresence::checkAway()
{
    const auto now = platform::RunLoop::current().now();
    for (auto& [id, tracked] : beacons_) {
        if (tracked.present && platform::Seconds(now - tracked.heard).count() >= policy_.awayAfter) {
            tracked.present = false;
            if (handler_) {
                handler_(Change::Left, id, tracked.row);
            }
        }
    }
    scheduleAwayCheck(now);
}
