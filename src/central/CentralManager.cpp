/*
 * Creates centrals through a replaceable process-wide factory, falling back to an unsupported one,
 * and interprets the scan options.
 */
#include "central/CentralManager.h"

#include "central/UnsupportedCentralManager.h"
#include "core/ProcessWide.h"

namespace platform {

namespace {

ProcessWide<CentralManager::Factory> chosenFactory;

}  // namespace

std::unique_ptr<CentralManager> CentralManager::initWithDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    const auto factory = chosenFactory.get();
    // Covers both no installed factory and an installed but empty std::function, which would throw
    // std::bad_function_call when called.
    if (!factory || !*factory) {
        return std::make_unique<UnsupportedCentralManager>(std::move(delegate));
    }
    return (*factory)(std::move(delegate));
}

bool CentralManager::allowsDuplicates(const std::optional<Dictionary>& options)
{
    if (!options) {
        return false;
    }
    const auto entry = options->find(CBCentralManagerScanOptionAllowDuplicatesKey);
    // The type test comes before the read, so an entry that isn't a boolean, such as the number 1,
    // counts as false.
    return entry != options->end() && entry->second.is<bool>() && *entry->second.get<bool>();
}

void CentralManager::setFactory(Factory factory)
{
    chosenFactory.install(std::make_shared<Factory>(std::move(factory)));
}

}  // namespace platform
