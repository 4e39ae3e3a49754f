/*
 * Runs a Bluetooth scan, collects the iBeacons it hears in a bounded list and hands that list to
 * the publish handler on a timer. Advertisements come from the central through the delegate's
 * callbacks to centralManagerDidDiscoverPeripheral, which builds a TBBeacon, stores it and tells
 * the scan handler. Publication runs beside this: each publishTick sends the list and then
 * restarts the scan. A change to powered on does not start a scan by itself; the owner has to call
 * startScanWithServices once the state handler reports it.
 */
#include "ble/TBBeaconScanner.h"

#include <utility>

#include "central/ManagerState.h"
#include "contract/ScannerContract.h"
#include "core/Log.h"
#include "core/RunLoop.h"

using platform::Log;

namespace {

constexpr std::size_t kFoundBeaconsCapacity = 5;
constexpr double kFirstPublishDelay = 1.0;
// A flood of new identities at the list's bound is reported once a second.
constexpr double kEvictionReportInterval = 1.0;

}  // namespace

std::shared_ptr<TBBeaconScanner> TBBeaconScanner::initWithHandler(DidUpdateStateHandler handler,
                                                                  DidScanHandler didScanHandler)
{
    auto scanner = std::make_shared<TBBeaconScanner>(PrivateTag{}, std::move(handler), std::move(didScanHandler));
    // weak_from_this yields an empty pointer until a shared_ptr owns the object, so this cannot
    // move into the constructor.
    scanner->installCallbacks();
    // The callbacks are in place before the central exists, so its first
    // state event, once its owner starts it, reaches them.
    scanner->centralManager_ = platform::CentralManager::initWithDelegate(scanner->centralManagerDelegate_);
    return scanner;
}

TBBeaconScanner::TBBeaconScanner(PrivateTag, DidUpdateStateHandler handler, DidScanHandler didScanHandler)
    : foundBeacons_(kFoundBeaconsCapacity),
      centralManagerDelegate_(std::make_shared<TBCBCentralManagerDelegate>())
{
    didUpdateStateHandler_.set(std::move(handler));
    didScanHandler_.set(std::move(didScanHandler));
}

TBBeaconScanner::~TBBeaconScanner()
{
    stopBeaconScanTimer();
    resetCentralManager();
}

void TBBeaconScanner::installCallbacks()
{
    std::weak_ptr<TBBeaconScanner> weak = weak_from_this();
    centralManagerDelegate_->setOnCentralManagerDidUpdateState([weak](platform::CentralManager& central) {
        // The locked pointer keeps the scanner alive for the whole call, even if a handler drops
        // the owner's last reference to it.
        if (auto self = weak.lock()) {
            self->centralManagerDidUpdateState(central);
        }
    });
    centralManagerDelegate_->setOnCentralManagerDidDiscoverPeripheral(
        [weak](platform::CentralManager&, const std::shared_ptr<platform::Peripheral>& peripheral,
               const platform::Dictionary& advertisementData, const std::optional<platform::Number>& RSSI) {
            if (auto self = weak.lock()) {
                self->centralManagerDidDiscoverPeripheral(peripheral, advertisementData, RSSI);
            }
        });
}

void TBBeaconScanner::centralManagerDidUpdateState(platform::CentralManager& central)
{
    Log::info("BLE onCentralManagerDidUpdateState, state={}", static_cast<std::int64_t>(central.state()));
    // Stored before the handler runs, so a handler that calls restartScanner or reads state()
    // works with the new value.
    state_ = central.state();
    didUpdateStateHandler_(shared_from_this(), state_);
}

void TBBeaconScanner::centralManagerDidDiscoverPeripheral(const std::shared_ptr<platform::Peripheral>& peripheral,
                                                          const platform::Dictionary& advertisementData,
                                                          const std::optional<platform::Number>& RSSI)
{
    // Asked once per advertisement, so that the UUID strings are built only when the debug lines
    // are wanted.
    const bool traced = Log::wantsDebug();
    if (traced) {
        Log::debug("BLE centralManagerDidDiscoverPeripheral, peripheral={}",
                   peripheral ? peripheral->identifier().UUIDString() : "(null)");
    }
    auto beacon = TBBeacon::beaconWithPeripheral(peripheral, advertisementData, RSSI);
    if (!beacon) {
        return;
    }
    if (traced) {
        Log::debug("beacon UUID = {}", beacon->proximityUUID() ? beacon->proximityUUID()->UUIDString() : "(null)");
    }
    // One answer serves both the insertion and the call below, so the two cannot disagree. The
    // insertion comes first, so a handler that reads beacons() sees the list as this advertisement
    // left it.
    const bool reported = static_cast<bool>(didScanHandler_);
    if (const auto evicted = foundBeacons_.insertOrReplace(beacon, reported)) {
        reportEviction(*evicted);
    }
    if (reported) {
        didScanHandler_(shared_from_this(), beacon);
    }
}

void TBBeaconScanner::reportEviction(const TBBeacon& evicted)
{
    // Counted before the interval test so that silent evictions are included in the next line.
    // Evictions at 0.0, 0.3, 0.6 and 1.1 s log at 0.0 with a count of 1 and at 1.1 with a count of
    // 3.
    ++evictionsUnreported_;
    const auto now = platform::RunLoop::current().now();
    if (lastEvictionReport_ && now - *lastEvictionReport_ < platform::toDuration(kEvictionReportInterval)) {
        return;
    }
    lastEvictionReport_ = now;
    Log::warning("found list full at {} beacons: the one heard longest ago left it, beacon UUID = {} major = {} "
                 "minor = {} ({} left since the last such line)",
              foundBeacons_.maxEntries(), evicted.proximityUUID() ? evicted.proximityUUID()->UUIDString() : "(null)",
              evicted.major() ? evicted.major()->description() : "(null)",
              evicted.minor() ? evicted.minor()->description() : "(null)", std::exchange(evictionsUnreported_, 0));
}

void TBBeaconScanner::startScanWithServices(ServiceUUIDs services)
{
    serviceUUIDs_ = std::move(services);
    // The central's own state replaces the stored one; state_ as last set decides only when there
    // is no central.
    if (centralManager_) {
        state_ = centralManager_->state();
    }
    Log::info("BLE startScanWithServices, state={}", state_);
    // The services stay stored even when nothing starts, so a later restartScanner uses them.
    if (state_ != platform::ManagerStatePoweredOn) {
        return;
    }
    scanForServices();
    startBeaconScanTimer();
}

void TBBeaconScanner::scanForServices()
{
    if (centralManager_) {
        centralManager_->scanForPeripheralsWithServices(serviceUUIDs_, std::nullopt);
    }
}

void TBBeaconScanner::stopScan()
{
    if (centralManager_) {
        centralManager_->stopScan();
    }
    stopBeaconScanTimer();
    foundBeacons_.removeAll();
}

void TBBeaconScanner::restartScanner()
{
    if (centralManager_) {
        centralManager_->stopScan();
    }
    // Stopping is unconditional, starting is not. Unlike stopScan, a restart leaves the timers and
    // the found list alone.
    if (state_ == platform::ManagerStatePoweredOn) {
        scanForServices();
    }
}

void TBBeaconScanner::startBeaconScanTimer()
{
    // Ends the periodic timer of an earlier start, which would otherwise keep ticking beside the
    // new one.
    stopBeaconScanTimer();
    Log::info("beacon scan timer start");
    // The run loop holds the one-shot timer until it has fired.
    platform::Timer::scheduledTimerWithTimeInterval(kFirstPublishDelay, false, publishTickHandler());
    // Both timers count from now, so with a period of five seconds the publications fall at 1, 5,
    // 10 and 15 s, not at 1, 6 and 11.
    scanTimer_ =
        platform::Timer::scheduledTimerWithTimeInterval(contract::kPublicationPeriod, true, publishTickHandler());
}

platform::Timer::Handler TBBeaconScanner::publishTickHandler()
{
    // Weak: the periodic timer is held by the scanner itself.
    return [weak = weak_from_this()](platform::Timer&) {
        if (auto self = weak.lock()) {
            self->publishTick();
        }
    };
}

void TBBeaconScanner::publishTick()
{
    // The tick does not empty the list, so beacons already published can appear again in the next
    // publication.
    sendBleDataToVima(*this);
    Log::info("beacon scan timer blcok");
    restartScanner();
}

void TBBeaconScanner::stopBeaconScanTimer()
{
    Log::info("beacon scan timer stop");
    if (scanTimer_ && scanTimer_->isValid()) {
        scanTimer_->invalidate();
        scanTimer_.reset();
    }
}

void TBBeaconScanner::sendBleDataToVima(TBBeaconScanner& scanner)
{
    // Handler and list both come from the argument, not from this object. An empty list is handed
    // over too.
    if (scanner.publishHandler_) {
        scanner.publishHandler_(scanner.beacons());
    }
}

std::shared_ptr<TBBeacon> TBBeaconScanner::findBeaconByMajor(std::uint16_t major, std::uint16_t Minor)
{
    const auto& entries = beacons();
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const auto& beacon = entries[position];
        // The proximity UUID is not compared, so of two beacons that share major and minor under
        // different UUIDs the earlier entry wins. Beacons with the designated UUID match by their
        // rearranged numbers.
        if (beacon->major() && beacon->minor() && beacon->major()->unsignedShortValue() == major &&
            beacon->minor()->unsignedShortValue() == Minor) {
            Log::debug("beacon name find by major and minor");
            return beacon;
        }
    }
    return nullptr;
}

void TBBeaconScanner::removeAllBeacons()
{
    foundBeacons_.removeAll();
}

const TBBeaconScanner::BeaconList& TBBeaconScanner::beacons()
{
    return foundBeacons_.entries();
}

void TBBeaconScanner::resetCentralManager()
{
    if (centralManager_) {
        // Detached before the delegate is released below, so the central is told to let go of it
        // first. Afterwards centralManager_ is null, which is why the scan methods test it before
        // use.
        centralManager_->setDelegate({});
    }
    centralManager_.reset();
    centralManagerDelegate_.reset();
    resetSlots(didUpdateStateHandler_, didScanHandler_);
    foundBeacons_.removeAll();
}
