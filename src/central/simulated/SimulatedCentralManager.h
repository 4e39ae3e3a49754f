#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

#include "central/CentralEventDelivery.h"
#include "central/CentralManager.h"

namespace platform {

class SimulatedRadio;

// A central attached to a SimulatedRadio. Its state is unknown until its
// first state event is delivered. A scan request is honoured only while it
// is powered on (it is recorded by the radio either way). Within one scan a
// peripheral is reported once, at its first advertisement, unless the scan
// options allow duplicates. Whether an event
// still applies (delegate set, scan running) is decided when the main loop
// delivers it, so nothing arrives after stopScan or setDelegate with none.
class SimulatedCentralManager : public CentralManager {
public:
    class Endpoint;

    SimulatedCentralManager(std::shared_ptr<SimulatedRadio> radio, std::weak_ptr<CentralManagerDelegate> delegate);
    ~SimulatedCentralManager() override;
    SimulatedCentralManager(const SimulatedCentralManager&) = delete;
    SimulatedCentralManager& operator=(const SimulatedCentralManager&) = delete;

    // Attaches to the radio, which reports its state.
    void start() override;
    ManagerState state() const override;
    void scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>& services,
                                        const std::optional<Dictionary>& options) override;
    void stopScan() override;
    bool isScanning() const override;
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) override;

private:
    std::shared_ptr<SimulatedRadio> radio_;
    std::shared_ptr<Endpoint> endpoint_;
};

// The part of a central that the radio reaches. The radio holds it weakly:
// once the central is gone it is no longer reached.
class SimulatedCentralManager::Endpoint {
public:
    Endpoint(SimulatedCentralManager& central, std::weak_ptr<CentralManagerDelegate> delegate);

    // From any thread: queue an event on the main run loop.
    void postState(ManagerState state);
    void postDiscovery(const std::shared_ptr<Peripheral>& peripheral, const Dictionary& advertisementData,
                       const std::optional<Number>& RSSI);

    ManagerState state() const;
    bool isScanning() const;
    void startScan(bool allowDuplicates);
    void stopScan();
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate);
    // The central is being destroyed.
    void detach();

private:
    void deliverState(ManagerState state, CentralManagerDelegate* delegate);
    void deliverDiscovery(const std::shared_ptr<Peripheral>& peripheral, const Dictionary& advertisementData,
                          const std::optional<Number>& RSSI, CentralManagerDelegate* delegate);

    SimulatedCentralManager& central_;
    std::shared_ptr<CentralEventDelivery> delivery_;
    mutable std::mutex mutex_;
    ManagerState state_ = ManagerStateUnknown;
    bool scanning_ = false;
    bool allowDuplicates_ = false;
    // Peripherals reported in the running scan.
    std::set<Uuid> reported_;
};

}  // namespace platform
