#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "central/CentralEventDelivery.h"
#include "central/CentralManager.h"

namespace platform {

// The Bluetooth LE central of a Linux desktop: BlueZ on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS is honoured). It uses the adapter with the lowest
// object path. The bus is served on a thread of the central's own, as a
// platform's Bluetooth stack runs on a queue of its own; only delegate events
// reach the main run loop. Calls are made on the main thread (the central may
// be created and started on any), and cross to the bus thread as posted
// closures.
class BlueZCentralManager : public CentralManager {
public:
    // Whether an advertisement's manufacturer data (company identifier
    // little-endian, then the value) is the kind a scan reports a peripheral
    // for. A device that sends several kinds of frame in turn is followed
    // until one of them carries this kind; without it, any advertisement is
    // reported.
    using ReportedData = std::function<bool(std::span<const std::uint8_t> manufacturerData)>;

    // A discovery may reach the delegate up to discoveryLateness seconds
    // late, so that discoveries wake the main thread with its own timers
    // instead of once each (0: at once).
    BlueZCentralManager(std::weak_ptr<CentralManagerDelegate> delegate, ReportedData reported,
                        double discoveryLateness = 0.0);
    ~BlueZCentralManager() override;
    BlueZCentralManager(const BlueZCentralManager&) = delete;
    BlueZCentralManager& operator=(const BlueZCentralManager&) = delete;

    static Factory factory(ReportedData reported = {}, double discoveryLateness = 0.0);

    // Connects to the bus.
    void start() override;
    ManagerState state() const override;
    void scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>& services,
                                        const std::optional<Dictionary>& options) override;
    void stopScan() override;
    bool isScanning() const override;
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) override;

private:
    class Platform;

    // Main thread, from the delivery's events.
    void deliverState(ManagerState state, CentralManagerDelegate* delegate);
    void deliverDiscovery(std::uint64_t scan, const std::shared_ptr<Peripheral>& peripheral,
                          const Dictionary& advertisementData, const std::optional<Number>& RSSI,
                          CentralManagerDelegate* delegate);

    std::shared_ptr<CentralEventDelivery> delivery_;
    // Main thread only. A report of an earlier scan, or one after the stop,
    // is dropped.
    ManagerState state_ = ManagerStateUnknown;
    bool scanning_ = false;
    std::uint64_t scan_ = 0;
    // The bus thread and the session that lives on it.
    std::shared_ptr<Platform> platform_;
};

}  // namespace platform
