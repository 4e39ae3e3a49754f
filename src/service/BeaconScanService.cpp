#include "service/BeaconScanService.h"

#include <optional>
#include <utility>
#include <vector>

#include "ble/DesignatedProximityUUIDs.h"
#include "ble/TBBeacon.h"
#include "ble/TBBeaconScanner.h"
#include "central/ManagerState.h"
#include "contract/BluetoothState.h"
#include "core/Clock.h"
#include "core/Log.h"
#include "core/LogHold.h"
#include "core/LogRateLimiter.h"
#include "core/ProcessWide.h"
#include "link/BeaconScanDataServerService.h"
#include "message/BeaconScannerData.h"
#include "notify/StatusPublisher.h"

using platform::Log;
using platform::RunLoop;
using platform::RunLoopActivity;
using platform::Timer;

namespace {

// The service, and the scanner it holds, live until the process ends, so no
// teardown of theirs runs after the loop's exit line.
platform::ProcessWide<BeaconScanService> theService;

void updateStatus(const std::function<void(platform::ScannerStatus&)>& change)
{
    if (auto publisher = platform::StatusPublisher::shared()) {
        publisher->update(change);
    }
}

// Whether the main loop's pass under way writes its trace. Main thread only.
bool tracedPass = true;

}  // namespace

BeaconScanService::~BeaconScanService() = default;

std::shared_ptr<BeaconScanService> BeaconScanService::sharedBeaconScanService()
{
    return theService.getOrMake([] {
        auto service = std::make_shared<BeaconScanService>();
        service->setTestNumber(10);
        return service;
    });
}

void BeaconScanService::removeBeaconScanService()
{
    theService.remove([](BeaconScanService& service) { service.stopBeaconScanner(); });
}

void BeaconScanService::startThread()
{
    Log::info("{}", "-[BeaconScanService startThread]");
    setShouldKeepRunning(true);
    workerRunning_.store(true);
    std::thread([self = shared_from_this()] { self->startThreadTask(); }).detach();
    auto heartbeat = Timer::scheduledTimerWithTimeInterval(5.0, true, &BeaconScanService::heartbeatTimerFired);
    addRunLoopObserver();
    RunLoop* runLoop = &RunLoop::current();
    // Anyone can make the loop pass as often as the bus carries messages: its
    // trace is written at the log's rate, and the passes beyond it counted.
    platform::LogRateLimiter passes(*runLoop);
    while (shouldKeepRunning()) {
        tracedPass = passes.admit("run-loop passes");
        if (tracedPass) {
            Log::trace("-[BeaconScanService startThread]");
            Log::debug("shouldKeepRunning = {}", Log::yesNo(shouldKeepRunning()));
        }
        runLoop->runOnce(RunLoop::distantFuture());
    }
    tracedPass = true;
    runLoop = nullptr;
    heartbeat.reset();
    // Cancelled in the first moments (a signal at start), the worker may still
    // be making the scanner: the process must not end, and destroy the main
    // loop and the backends under it, before it is done. It only builds
    // objects and posts, so this wait is short.
    workerRunning_.wait(true);
}

void BeaconScanService::startThreadTask()
{
    Log::info("{}", "-[BeaconScanService startThreadTask]");
    runBeaconScanner();
    workerRunning_.store(false);
    workerRunning_.notify_all();
}

void BeaconScanService::exitBecause(std::string_view why)
{
    Log::info("beacon-scanner exits: {}", why);
    cancelThread();
}

void BeaconScanService::cancelThread()
{
    Log::info("{}", "-[BeaconScanService cancelThread]");
    if (Log::wantsDebug()) {
        Log::debug("[runloop] CFRunLoopGetCurrent() = {}", RunLoop::current().description());
    }
    stopBeaconScanner();
    setShouldKeepRunning(false);
    Log::info("shouldKeepRunning = {}", Log::yesNo(shouldKeepRunning()));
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
    if (!tracedPass) {
        return;
    }
    switch (activity) {
    case platform::kRunLoopEntry: Log::debug("kCFRunLoopEntry: enter runloop."); break;
    case platform::kRunLoopBeforeTimers: Log::debug("kCFRunLoopBeforeTimers: will deal with the timer event."); break;
    case platform::kRunLoopBeforeSources: Log::debug("kCFRunLoopBeforeSources: will deal with the source event."); break;
    case platform::kRunLoopBeforeWaiting: Log::debug("kCFRunLoopBeforeWaiting: will waiting."); break;
    case platform::kRunLoopAfterWaiting: Log::debug("kCFRunLoopAfterWaiting: will end wating."); break;
    case platform::kRunLoopExit: Log::debug("kCFRunLoopExit: exit runloop."); break;
    default: break;
    }
}

namespace {

// The client link, told how to end the process (its exit request and its
// liveness give-up both cancel the service) and how each liveness check ends.
std::shared_ptr<BeaconScanDataServerService> companionLink()
{
    auto link = BeaconScanDataServerService::sharedServiceManagerWithServer();
    if (!link->exitHandler()) {
        link->setExitHandler(
            [](std::string_view why) { BeaconScanService::sharedBeaconScanService()->exitBecause(why); });
        link->setLivenessDecidedHandler([](bool answered) {
            updateStatus([answered](platform::ScannerStatus& status) { status.companionAnswered = answered; });
        });
    }
    return link;
}

// The central's state as the status shows it.
contract::BluetoothState bluetoothState(std::int64_t state)
{
    using contract::BluetoothState;
    switch (state) {
    case platform::ManagerStateResetting: return BluetoothState::Resetting;
    case platform::ManagerStateUnsupported: return BluetoothState::Unsupported;
    case platform::ManagerStateUnauthorized: return BluetoothState::Unauthorized;
    case platform::ManagerStatePoweredOff: return BluetoothState::Off;
    case platform::ManagerStatePoweredOn: return BluetoothState::On;
    default: return BluetoothState::Unknown;
    }
}

// A publication describes this many beacons in the log, one line each; a
// full list (10,000) would otherwise write megabytes every period.
constexpr std::size_t kBeaconLinesPerPublication = 20;

// Publishes the found list on the beacon-found channel.
void publishBeacons(const TBBeaconScanner::BeaconList& beacons)
{
    updateStatus([&beacons](platform::ScannerStatus& status) {
        status.beaconCount = static_cast<std::uint32_t>(beacons.size());
        status.lastPublication = platform::secondsSince1970();
    });
    auto link = companionLink();
    std::vector<JsonValue> dictionaries;
    dictionaries.reserve(beacons.size());
    std::optional<platform::LogHold> unlogged;
    for (std::size_t i = 0; i < beacons.size(); ++i) {
        if (i == kBeaconLinesPerPublication) {
            unlogged.emplace(platform::LogHold::Keep::Nothing);
        }
        dictionaries.push_back(BeaconScannerData::getDicForBeacon(*beacons[i]));
    }
    unlogged.reset();
    if (beacons.size() > kBeaconLinesPerPublication) {
        Log::debug("\u2026 and {} more beacons in this publication",
                   platform::LogText::grouped(beacons.size() - kBeaconLinesPerPublication));
    }
    link->sentNotificationDistributedCenter_beaconFound(BeaconScannerData::getSentJsonForBeacons(dictionaries));
}

// Turns a Bluetooth state change into a message to the companion and a scan
// start or stop. The scanner is read from the service: it was stored before
// its central was started.
void scannerDidUpdateState(BeaconScanService& service, std::int64_t state)
{
    Log::info("TBBeaconScanner state = {}", state);
    // Every state event asks for the link first; the first one creates it,
    // which registers for the companion's messages and arms the liveness check.
    auto link = companionLink();
    updateStatus([state](platform::ScannerStatus& status) {
        status.bluetoothState = contract::bluetoothStateName(bluetoothState(state));
    });
    service.companionLinkReady();
    auto scanner = service.beaconScanner();
    switch (state) {
    case platform::ManagerStatePoweredOn:
        link->sentFuncNotify_BLE_TurnOn();
        if (scanner) {
            scanner->startScanWithServices(std::nullopt);
        }
        break;
    case platform::ManagerStatePoweredOff:
        link->sentFuncNotifyBLETurnOff_waitForAnswer();
        if (scanner) {
            scanner->stopScan();
        }
        break;
    case platform::ManagerStateUnsupported: link->sentFuncNotify_BLE_Unsupported(); break;
    default: break;
    }
}

bool isDesignatedProximityUUID(std::string_view text)
{
    return text == kDesignatedProximityUUID || text == kSecondDesignatedProximityUUID;
}

}  // namespace

void BeaconScanService::runBeaconScanner()
{
    // The scanner lives inside the service, so its handler holds the service
    // weakly; a strong hold would keep both alive after the service is removed.
    auto scanner = TBBeaconScanner::initWithHandler(
        [weak = weak_from_this()](const std::shared_ptr<TBBeaconScanner>&, std::int64_t state) {
            if (auto self = weak.lock()) {
                scannerDidUpdateState(*self, state);
            }
        },
        [](const std::shared_ptr<TBBeaconScanner>&, const std::shared_ptr<TBBeacon>&) {});
    scanner->setPublishHandler(&publishBeacons);
    setBeaconScanner(scanner);
    // The start-up order is held here: the central reports nothing until it is
    // started, so its first state event, handled on the main thread, always
    // finds the scanner stored.
    if (auto* central = scanner->centralManager()) {
        central->start();
    }
}

void BeaconScanService::companionLinkReady()
{
    if (auto handler = std::exchange(readyHandler_, {})) {
        handler();
    }
}

void BeaconScanService::stopBeaconScanner()
{
    if (auto scanner = beaconScanner()) {
        scanner->stopScan();
    }
}

void BeaconScanService::convertBeaconToTarvick(const std::shared_ptr<TBBeacon>& beacon)
{
    Log::info("\n{}", "-[BeaconScanService convertBeaconToTarvick:]");
    if (!beacon || !beacon->proximityUUID()) {
        return;
    }
    const std::string uuid = beacon->proximityUUID()->UUIDString();
    if (!isDesignatedProximityUUID(uuid)) {
        return;
    }
    Log::info("beacon.proximityUUID.UUIDString = {}", uuid);
    Log::info("beacon.name = {}", beacon->name().value_or("(null)"));
    const auto text = BeaconScannerData::getSentJsonForBeacon(beacon);
    Log::info("[ble scanner] sent beacon info = {}", Log::lines(text.value_or("(null)")));
    companionLink()->sentNotificationDistributedCenter_beaconFound(text);
}
