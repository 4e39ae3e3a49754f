/*
 * Answers start() with a single state event, posted through the delivery instead of called
 * directly, and passes delegate changes on to that same delivery.
 */
#include "central/UnsupportedCentralManager.h"

namespace platform {

UnsupportedCentralManager::UnsupportedCentralManager(std::weak_ptr<CentralManagerDelegate> delegate)
    : delivery_(std::make_shared<CentralEventDelivery>(std::move(delegate)))
{
}

UnsupportedCentralManager::~UnsupportedCentralManager()
{
    // The event posted by start() holds a bare this, so it must not run after this point.
    delivery_->detach();
}

void UnsupportedCentralManager::start()
{
    delivery_->post([this](CentralManagerDelegate* delegate) {
        if (delegate != nullptr) {
            delegate->centralManagerDidUpdateState(*this);
        }
    });
}

void UnsupportedCentralManager::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    delivery_->setDelegate(std::move(delegate));
}

}  // namespace platform
