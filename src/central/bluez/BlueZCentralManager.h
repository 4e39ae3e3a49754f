#pragma once

#include <memory>

#include "central/CentralManager.h"

namespace platform {

// The Bluetooth LE central of a Linux desktop: BlueZ on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS is honoured). It uses the adapter with the lowest
// object path. The bus is served on a thread of the central's own, as a
// platform's Bluetooth stack runs on a queue of its own; only delegate events
// reach the main run loop. Calls are made on the main thread (the central may
// be created on any), and cross to the bus thread as posted closures.
class BlueZCentralManager : public CentralManager {
public:
    explicit BlueZCentralManager(std::weak_ptr<CentralManagerDelegate> delegate);
    ~BlueZCentralManager() override;
    BlueZCentralManager(const BlueZCentralManager&) = delete;
    BlueZCentralManager& operator=(const BlueZCentralManager&) = delete;

    static Factory factory();

    ManagerState state() const override;
    void scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>& services,
                                        const std::optional<Dictionary>& options) override;
    void stopScan() override;
    bool isScanning() const override;
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) override;

private:
    class Delivery;
    class Platform;

    // Main thread only.
    std::shared_ptr<Delivery> delivery_;
    // The bus thread and the session that lives on it.
    std::shared_ptr<Platform> platform_;
};

}  // namespace platform
