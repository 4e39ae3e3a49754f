#include "central/CentralManager.h"

#include <mutex>

#include "central/UnsupportedCentralManager.h"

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
        return std::make_unique<UnsupportedCentralManager>(std::move(delegate));
    }
    return factory(std::move(delegate));
}

bool CentralManager::allowsDuplicates(const std::optional<Dictionary>& options)
{
    if (!options) {
        return false;
    }
    const auto entry = options->find(CBCentralManagerScanOptionAllowDuplicatesKey);
    return entry != options->end() && entry->second.is<bool>() && *entry->second.get<bool>();
}

void CentralManager::setFactory(Factory factory)
{
    std::lock_guard lock(factoryMutex());
    factorySlot() = std::move(factory);
}

}  // namespace platform
