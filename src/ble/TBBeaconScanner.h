#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ble/CallbackSlot.h"
#include "ble/FoundBeaconList.h"
#include "ble/TBBeacon.h"
#include "ble/TBCBCentralManagerDelegate.h"
#include "central/CentralManager.h"
#include "core/Timer.h"
#include "core/Uuid.h"

// Owns the Bluetooth central and keeps the list of beacons heard since the
// scan started, strongest signal first. It publishes the whole list to the
// companion one second after each scan start and every five seconds after,
// restarting the Bluetooth scan after each publication so that beacons already
// reported are reported again.
//
// Made on any thread; everything else runs on the main thread, where the
// central delivers its events and the publish timers are scheduled.
class TBBeaconScanner : public std::enable_shared_from_this<TBBeaconScanner> {
    struct PrivateTag {};

public:
    using DidUpdateStateHandler =
        std::function<void(const std::shared_ptr<TBBeaconScanner>& scanner, std::int64_t state)>;
    using DidScanHandler =
        std::function<void(const std::shared_ptr<TBBeaconScanner>& scanner, const std::shared_ptr<TBBeacon>& beacon)>;
    using BeaconList = FoundBeaconList::Entries;
    // Called with the found list at every publish tick; the owner turns it
    // into the companion's message.
    using PublishHandler = std::function<void(const BeaconList& beacons)>;
    using ServiceUUIDs = std::optional<std::vector<platform::Uuid>>;

    // Creates the scanner and its central. The central's events reach the
    // scanner through callbacks that hold it weakly: the central's delegate
    // belongs to the scanner, so a strong hold would keep it alive forever.
    static std::shared_ptr<TBBeaconScanner> initWithHandler(DidUpdateStateHandler handler,
                                                            DidScanHandler didScanHandler);

    TBBeaconScanner(PrivateTag, DidUpdateStateHandler handler, DidScanHandler didScanHandler);
    ~TBBeaconScanner();
    TBBeaconScanner(const TBBeaconScanner&) = delete;
    TBBeaconScanner& operator=(const TBBeaconScanner&) = delete;

    // Scans for the services (none: every peripheral) when the central is
    // powered on, and starts the publish timers.
    void startScanWithServices(ServiceUUIDs services);
    // Stops the scan and the periodic publication, and empties the list.
    void stopScan();
    // Stops the central's scan and starts it again while powered on.
    void restartScanner();
    void startBeaconScanTimer();
    void stopBeaconScanTimer();
    // Hands the scanner's list to the publish handler, when one is set.
    void sendBleDataToVima(TBBeaconScanner& scanner);
    // The first entry whose major and minor (low 16 bits) match, or none.
    std::shared_ptr<TBBeacon> findBeaconByMajor(std::uint16_t major, std::uint16_t Minor);
    void removeAllBeacons();
    // The found list itself, in its order; read-only so that it keeps one
    // entry per beacon.
    const BeaconList& beacons();
    // Detaches from the central and drops it, the adapter, both handlers and
    // the found list.
    void resetCentralManager();

    platform::CentralManager* centralManager() const { return centralManager_.get(); }
    std::int64_t state() const { return state_; }
    void setState(std::int64_t state) { state_ = state; }
    const std::shared_ptr<TBCBCentralManagerDelegate>& centralManagerDelegate() const
    {
        return centralManagerDelegate_;
    }
    const DidUpdateStateHandler& didUpdateStateHandler() const { return didUpdateStateHandler_.block(); }
    void setDidUpdateStateHandler(DidUpdateStateHandler handler) { didUpdateStateHandler_.set(std::move(handler)); }
    const DidScanHandler& didScanHandler() const { return didScanHandler_.block(); }
    void setDidScanHandler(DidScanHandler handler) { didScanHandler_.set(std::move(handler)); }
    void setPublishHandler(PublishHandler handler) { publishHandler_ = std::move(handler); }
    const ServiceUUIDs& serviceUUIDs() const { return serviceUUIDs_; }
    void setServiceUUIDs(ServiceUUIDs services) { serviceUUIDs_ = std::move(services); }

private:
    void installCallbacks();
    void centralManagerDidUpdateState(platform::CentralManager& central);
    void centralManagerDidDiscoverPeripheral(const std::shared_ptr<platform::Peripheral>& peripheral,
                                             const platform::Dictionary& advertisementData,
                                             const std::optional<platform::Number>& RSSI);
    void scanForServices();
    // One log line a second at most, counting the entries that left since.
    void reportEviction(const TBBeacon& evicted);
    void publishTick();
    platform::Timer::Handler publishTickHandler();

    std::unique_ptr<platform::CentralManager> centralManager_;
    std::int64_t state_ = 0;
    FoundBeaconList foundBeacons_;
    std::shared_ptr<TBCBCentralManagerDelegate> centralManagerDelegate_;
    CallbackSlot<DidUpdateStateHandler> didUpdateStateHandler_;
    CallbackSlot<DidScanHandler> didScanHandler_;
    PublishHandler publishHandler_;
    ServiceUUIDs serviceUUIDs_;
    std::shared_ptr<platform::Timer> scanTimer_;
    std::optional<platform::TimePoint> lastEvictionReport_;
    std::size_t evictionsUnreported_ = 0;
};
