/*
 * Each event first updates goal and phase; only then is at most one call chosen. While a call is
 * pending or discovery is not possible, the goal is merely remembered, and a later step() acts on
 * it.
 */
#include "central/bluez/BlueZDiscovery.h"

namespace platform {

BlueZDiscovery::Call BlueZDiscovery::step(Event event, bool possible)
{
    switch (event) {
    case Event::ScanRequested: goal_ = Goal::FreshScan; break;
    case Event::ScanEnded: goal_ = goal_ == Goal::None ? Goal::None : Goal::Lingering; break;
    case Event::StopRequested: goal_ = Goal::None; break;
    case Event::AdapterChanged:
        enter(Phase::Idle);
        // A wanted scan, even one already running, must start afresh on the new adapter; a
        // lingering one has nothing left to keep.
        goal_ = goal_ == Goal::None || goal_ == Goal::Lingering ? Goal::None : Goal::FreshScan;
        break;
    case Event::Started:
    case Event::StartTimedOut:
    case Event::Refreshed: enter(Phase::Running); break;
    case Event::RefreshFailed:
        enter(Phase::Running);
        stale_ = true;
        // The scan is owed again: with the stale mark set, this same step returns Stop, and the
        // later Stopped event returns Start.
        goal_ = goal_ == Goal::Scan ? Goal::FreshScan : goal_;
        break;
    case Event::StartFailed:
    case Event::Stopped: enter(Phase::Idle); break;
    case Event::Recheck: break;
    }
    if (!possible || busy()) {
        return Call::None;
    }
    if (goal_ == Goal::FreshScan && phase_ == Phase::Idle) {
        enter(Phase::Starting);
        goal_ = Goal::Scan;
        return Call::Start;
    }
    if (goal_ == Goal::FreshScan && phase_ == Phase::Running && !stale_) {
        enter(Phase::Refreshing);
        goal_ = Goal::Scan;
        return Call::Refresh;
    }
    if ((goal_ == Goal::FreshScan || goal_ == Goal::None) && phase_ == Phase::Running) {
        enter(Phase::Stopping);
        return Call::Stop;
    }
    return Call::None;
}

void BlueZDiscovery::enter(Phase phase)
{
    phase_ = phase;
    if (phase == Phase::Idle) {
        stale_ = false;
    }
}

bool BlueZDiscovery::busy() const
{
    return phase_ == Phase::Starting || phase_ == Phase::Refreshing || phase_ == Phase::Stopping;
}

}  // namespace platform
