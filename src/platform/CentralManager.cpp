#include "platform/CentralManager.h"

#include <mutex>

namespace platform {

namespace {

std::mutex& factoryMutex()
{
    static std::mutex m;
    return m;
}

CentralManager::Factory& factorySlot()
{
    static CentralManager::Factory factory;
    return factory;
}

}  // namespace

std::unique_ptr<CentralManager> CentralManager::initWithDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    Factory factory;
    {
        std::lock_guard lock(factoryMutex());
        factory = factorySlot();
    }
    if (!factory) {
        return nullptr;
    }
    return factory(std::move(delegate));
}

void CentralManager::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

}  // namespace platform
