#include "core/ProcessWideSlot.h"

#include <algorithm>

namespace platform {

namespace {

struct Enrolled {
    std::mutex mutex;
    std::vector<ProcessWideSlot*> slots;
};

Enrolled& enrolled()
{
    // Never destroyed, like the slots it lists.
    static auto& list = *std::make_unique<Enrolled>().release();
    return list;
}

std::vector<ProcessWideSlot*> enrolledSlots()
{
    auto& list = enrolled();
    std::lock_guard lock(list.mutex);
    return list.slots;
}

}  // namespace

ProcessWideSlot& ProcessWideSlot::make()
{
    // A slot outlives every object that may reach it: it is never freed.
    auto& slot = *std::make_unique<ProcessWideSlot>(Passkey{}).release();
    auto& list = enrolled();
    std::lock_guard lock(list.mutex);
    list.slots.push_back(&slot);
    return slot;
}

std::shared_ptr<void> ProcessWideSlot::load() const
{
    std::lock_guard lock(mutex_);
    return object_;
}

std::shared_ptr<void> ProcessWideSlot::exchange(std::shared_ptr<void> object)
{
    std::lock_guard lock(mutex_);
    return std::exchange(object_, std::move(object));
}

ProcessWideSlot::SetAside ProcessWideSlot::setAsideAll()
{
    SetAside taken;
    for (auto* slot : enrolledSlots()) {
        taken.emplace_back(slot, slot->exchange(nullptr));
    }
    return taken;
}

void ProcessWideSlot::restoreAll(SetAside previous)
{
    std::vector<std::shared_ptr<void>> meanwhile;
    for (auto* slot : enrolledSlots()) {
        const auto it = std::find_if(previous.begin(), previous.end(),
                                     [slot](const auto& entry) { return entry.first == slot; });
        meanwhile.push_back(slot->exchange(it == previous.end() ? nullptr : std::move(it->second)));
    }
    // Later slots hold objects built on earlier ones (a service on the main
    // loop it was made on): they go first.
    while (!meanwhile.empty()) {
        meanwhile.pop_back();
    }
}

}  // namespace platform
