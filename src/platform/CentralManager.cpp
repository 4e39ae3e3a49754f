/*
 * Creates central managers through one process-wide factory, which setFactory stores and
 * initWithDelegate reads under the same mutex.
 */
#include "platform/CentralManager.h"

#include <mutex>

#include "platform/SimulatedRadio.h"

namespace platform {

namespace {

std::mutex& factoryMutex()
{
    // Built on first use, so that even a static initializer in another file can call in.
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
        // Copied out so that the factory runs without the lock and may call setFactory itself.
        factory = factorySlot();
    }
    if (!factory) {
        // Without a Bluetooth backend the adapter is reported as unsupported.
        return std::make_shared<SimulatedRadio>(ManagerStateUnsupported)->factory()(std::move(delegate));
    }
    return factory(std::move(delegate));
}

void CentralManager::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

}  // namespace platform
