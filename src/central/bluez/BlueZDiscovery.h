#pragma once

namespace platform {

// Our discovery on the adapter in use, as one state: what BlueZ does for us
// (the phase) and what our scan asks of it (the goal). Every transition is
// made by step(), which also says which call to make next. One call at a
// time: BlueZ refuses a StartDiscovery while our previous StopDiscovery is
// still being carried out.
//
// A new scan while our discovery runs keeps the discovery and refreshes it:
// a changed discovery filter makes BlueZ restart the controller's scan (so a
// controller that drops duplicates reports every advertiser again) without
// removing the devices it holds. Only a refresh that fails stops and starts.
class BlueZDiscovery {
public:
    enum class Phase { Idle, Starting, Running, Refreshing, Stopping };
    // FreshScan: a scan start is owed a scan of its own. Lingering: the scan
    // ended, and the discovery is kept a moment for a scan that may follow.
    enum class Goal { None, Scan, FreshScan, Lingering };
    enum class Event {
        ScanRequested,
        ScanEnded,
        StopRequested,
        // Another adapter, or the same one powered differently: its
        // discovery is gone (BlueZ ends discovery on power-off).
        AdapterChanged,
        Started,
        // A call that timed out may still have started a discovery; a later
        // stop then ends it.
        StartTimedOut,
        StartFailed,
        Refreshed,
        RefreshFailed,
        Stopped,
        // Nothing happened; the adapter may allow discovery now.
        Recheck,
    };
    enum class Call { None, Start, Refresh, Stop };

    // possible: the adapter is powered on and discovery is allowed.
    Call step(Event event, bool possible);

    // Our scan runs: advertisements heard now are reports of it.
    bool scanRuns() const { return phase_ == Phase::Running && goal_ == Goal::Scan; }

private:
    void enter(Phase phase);
    bool busy() const;

    Phase phase_ = Phase::Idle;
    Goal goal_ = Goal::None;
    // The running discovery could not be refreshed: a new scan stops it.
    bool stale_ = false;
};

}  // namespace platform
