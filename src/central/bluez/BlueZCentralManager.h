#pragma once

#include <memory>

#include "central/CentralManager.h"

namespace platform {

class BlueZCentralSession;

// The Bluetooth LE central of a Linux desktop: BlueZ on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS is honoured). It uses the adapter with the lowest
// object path. Created on any thread; it touches the bus only from the main
// run loop, where all its events are delivered.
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
    std::shared_ptr<BlueZCentralSession> session_;
};

}  // namespace platform
