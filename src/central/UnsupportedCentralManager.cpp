#include "central/UnsupportedCentralManager.h"

#include "core/RunLoop.h"

namespace platform {

UnsupportedCentralManager::UnsupportedCentralManager(std::weak_ptr<CentralManagerDelegate> delegate)
    : endpoint_(std::make_shared<Endpoint>())
{
    endpoint_->central = this;
    endpoint_->delegate = std::move(delegate);
    RunLoop::main().post([weak = std::weak_ptr<Endpoint>(endpoint_)] {
        auto endpoint = weak.lock();
        if (!endpoint) {
            return;
        }
        CentralManager* central = nullptr;
        std::shared_ptr<CentralManagerDelegate> target;
        {
            std::lock_guard lock(endpoint->mutex);
            central = endpoint->central;
            target = endpoint->delegate.lock();
        }
        if (central != nullptr && target) {
            target->centralManagerDidUpdateState(*central);
        }
    });
}

UnsupportedCentralManager::~UnsupportedCentralManager()
{
    std::lock_guard lock(endpoint_->mutex);
    endpoint_->central = nullptr;
    endpoint_->delegate.reset();
}

void UnsupportedCentralManager::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    std::lock_guard lock(endpoint_->mutex);
    endpoint_->delegate = std::move(delegate);
}

}  // namespace platform
