#pragma once

namespace platform {

// Our discovery on the adapter in use, as one state: what BlueZ does for us
// (the phase) and what our scan asks of it (the goal). Every transition is
// made by step(), which also says which call to make next. One call at a
// time: BlueZ refuses a StartDiscovery while our previous StopDiscovery is
// still being carried out.
class BlueZDiscovery {
public:
    enum class Phase { Idle, Starting, Running, Stopping };
    // FreshScan: a scan start is owed a discovery of its own.
    enum class Goal { None, Scan, FreshScan };
    enum class Event {
        ScanRequested,
        StopRequested,
        // Another adapter, or the same one powered differently: its
        // discovery is gone (BlueZ ends discovery on power-off).
        AdapterChanged,
        Started,
        // A call that timed out may still have started a discovery; a later
        // stop then ends it.
        StartTimedOut,
        StartFailed,
        Stopped,
        // Nothing happened; the adapter may allow discovery now.
        Recheck,
    };
    enum class Call { None, Start, Stop };

    // possible: the adapter is powered on and discovery is allowed.
    Call step(Event event, bool possible);

    // Our scan runs: advertisements heard now are reports of it.
    bool scanRuns() const { return phase_ == Phase::Running && goal_ == Goal::Scan; }

private:
    Phase phase_ = Phase::Idle;
    Goal goal_ = Goal::None;
};

}  // namespace platform
