#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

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

    ManagerState state() const override { return ManagerStateUnsupported; }
    void scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>&,
                                        const std::optional<Dictionary>&) override
    {
    }
    void stopScan() override {}
    bool isScanning() const override { return false; }
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) override;

private:
    // What the posted state event reaches: it may run after the central is
    // gone, so it holds this weakly and finds no central then.
    struct Endpoint {
        std::mutex mutex;
        CentralManager* central = nullptr;
        std::weak_ptr<CentralManagerDelegate> delegate;
    };
    std::shared_ptr<Endpoint> endpoint_;
};

}  // namespace platform
