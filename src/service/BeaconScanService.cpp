#include "service/BeaconScanService.h"

#include <mutex>

#include "platform/Log.h"

using platform::Log;
using platform::RunLoop;
using platform::RunLoopActivity;
using platform::Timer;

namespace {

std::mutex& serviceMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<BeaconScanService>& serviceSlot()
{
    static std::shared_ptr<BeaconScanService> service;
    return service;
}

}  // namespace

BeaconScanService::~BeaconScanService() = default;

std::shared_ptr<BeaconScanService> BeaconScanService::sharedBeaconScanService()
{
    std::lock_guard lock(serviceMutex());
    auto& slot = serviceSlot();
    if (!slot) {
        slot = std::make_shared<BeaconScanService>();
        slot->setTestNumber(10);
    }
    return slot;
}

void BeaconScanService::removeBeaconScanService()
{
    std::lock_guard lock(serviceMutex());
    auto& slot = serviceSlot();
    if (slot) {
        slot->stopBeaconScanner();
        slot.reset();
    }
}

void BeaconScanService::startThread()
{
    Log::line("{}", "-[BeaconScanService startThread]");
    setShouldKeepRunning(true);
    std::thread([self = shared_from_this()] { self->startThreadTask(); }).detach();
    auto heartbeat = Timer::scheduledTimerWithTimeInterval(5.0, true, &BeaconScanService::heartbeatTimerFired);
    addRunLoopObserver();
    RunLoop* runLoop = &RunLoop::current();
    while (shouldKeepRunning()) {
        Log::trace("-[BeaconScanService startThread]");
        Log::line("shouldKeepRunning = {}", Log::yesNo(shouldKeepRunning()));
        runLoop->runOnce(RunLoop::distantFuture());
    }
    runLoop = nullptr;
    heartbeat.reset();
}

void BeaconScanService::startThreadTask()
{
    Log::line("{}", "-[BeaconScanService startThreadTask]");
    // Whatever the new scanner posts to the main loop (its central's first
    // state event) is delivered only after beaconScanner has been stored.
    RunLoop::DeferredPosts holdUntilStored;
    runBeaconScanner();
}

void BeaconScanService::cancelThread()
{
    Log::line("{}", "-[BeaconScanService cancelThread]");
    Log::line("[runloop] CFRunLoopGetCurrent() = {}", RunLoop::current().description());
    stopBeaconScanner();
    setShouldKeepRunning(false);
    Log::line("shouldKeepRunning = {}", Log::yesNo(shouldKeepRunning()));
    RunLoop::current().stop();
}

void BeaconScanService::addRunLoopObserver()
{
    runLoopObserver_ = RunLoop::current().addObserver(platform::kRunLoopAllActivities, true,
                                                      &BeaconScanService::runLoopObserverFired);
}

void BeaconScanService::heartbeatTimerFired(Timer&)
{
    Log::trace(__func__);
}

void BeaconScanService::runLoopObserverFired(RunLoopActivity activity)
{
    switch (activity) {
    case platform::kRunLoopEntry: Log::write("kCFRunLoopEntry: enter runloop."); break;
    case platform::kRunLoopBeforeTimers: Log::write("kCFRunLoopBeforeTimers: will deal with the timer event."); break;
    case platform::kRunLoopBeforeSources: Log::write("kCFRunLoopBeforeSources: will deal with the source event."); break;
    case platform::kRunLoopBeforeWaiting: Log::write("kCFRunLoopBeforeWaiting: will waiting."); break;
    case platform::kRunLoopAfterWaiting: Log::write("kCFRunLoopAfterWaiting: will end wating."); break;
    case platform::kRunLoopExit: Log::write("kCFRunLoopExit: exit runloop."); break;
    default: break;
    }
}

void BeaconScanService::runBeaconScanner() {}

void BeaconScanService::stopBeaconScanner() {}

void BeaconScanService::convertBeaconToTarvick(const std::shared_ptr<TBBeacon>&) {}
