#include "central/bluez/BlueZCentralManager.h"

#include "central/bluez/BlueZCentralSession.h"
#include "core/RunLoop.h"

namespace platform {

BlueZCentralManager::BlueZCentralManager(std::weak_ptr<CentralManagerDelegate> delegate)
    : session_(std::make_shared<BlueZCentralSession>(*this, std::move(delegate)))
{
    // The central may be made on a worker thread; the bus is only ever
    // touched from the main loop, and not at all once the central is gone.
    RunLoop::main().post([weak = std::weak_ptr<BlueZCentralSession>(session_)] {
        if (auto session = weak.lock()) {
            session->start();
        }
    });
}

BlueZCentralManager::~BlueZCentralManager()
{
    session_->detach();
}

CentralManager::Factory BlueZCentralManager::factory()
{
    return [](std::weak_ptr<CentralManagerDelegate> delegate) -> std::unique_ptr<CentralManager> {
        return std::make_unique<BlueZCentralManager>(std::move(delegate));
    };
}

ManagerState BlueZCentralManager::state() const
{
    return session_->state();
}

void BlueZCentralManager::scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>& services,
                                                         const std::optional<Dictionary>&)
{
    session_->scan(services);
}

void BlueZCentralManager::stopScan()
{
    session_->stop();
}

bool BlueZCentralManager::isScanning() const
{
    return session_->isScanning();
}

void BlueZCentralManager::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    session_->setDelegate(std::move(delegate));
}

}  // namespace platform
