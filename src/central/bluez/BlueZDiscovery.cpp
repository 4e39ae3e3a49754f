#include "central/bluez/BlueZDiscovery.h"

namespace platform {

BlueZDiscovery::Call BlueZDiscovery::step(Event event, bool possible)
{
    switch (event) {
    case Event::ScanRequested: goal_ = Goal::FreshScan; break;
    case Event::StopRequested: goal_ = Goal::None; break;
    case Event::AdapterChanged:
        phase_ = Phase::Idle;
        goal_ = goal_ == Goal::None ? Goal::None : Goal::FreshScan;
        break;
    case Event::Started:
    case Event::StartTimedOut: phase_ = Phase::Running; break;
    case Event::StartFailed:
    case Event::Stopped: phase_ = Phase::Idle; break;
    case Event::Recheck: break;
    }
    if (!possible || phase_ == Phase::Starting || phase_ == Phase::Stopping) {
        return Call::None;
    }
    if (goal_ == Goal::FreshScan && phase_ == Phase::Idle) {
        phase_ = Phase::Starting;
        goal_ = Goal::Scan;
        return Call::Start;
    }
    if ((goal_ == Goal::FreshScan || goal_ == Goal::None) && phase_ == Phase::Running) {
        phase_ = Phase::Stopping;
        return Call::Stop;
    }
    return Call::None;
}

}  // namespace platform
