#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "central/CentralEventDelivery.h"
#include "central/CentralManager.h"

namespace platform {

// The central of a process that chose no Bluetooth backend: it reports the
// adapter as unsupported, once, and never scans.
class UnsupportedCentralManager final : public CentralManager {
public:
    explicit UnsupportedCentralManager(std::weak_ptr<CentralManagerDelegate> delegate);
    ~UnsupportedCentralManager() override;
    UnsupportedCentralManager(const UnsupportedCentralManager&) = delete;
    UnsupportedCentralManager& operator=(const UnsupportedCentralManager&) = delete;

    void start() override;
    ManagerState state() const override { return ManagerStateUnsupported; }
    void scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>&,
                                        const std::optional<Dictionary>&) override
    {
    }
    void stopScan() override {}
    bool isScanning() const override { return false; }
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) override;

private:
    std::shared_ptr<CentralEventDelivery> delivery_;
};

}  // namespace platform
