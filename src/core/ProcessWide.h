#pragma once

#include <memory>
#include <utility>

#include "core/ProcessWideSlot.h"

namespace platform {

// Holds one process-wide object: made on first use under the holder's lock,
// or installed once at start. A holder is never torn down, so what it holds
// at exit stays valid for threads that still reach it while the process ends.
// Declare it with static storage; it has nothing to destroy at exit:
//
//   ProcessWide<NotificationCenter> distributedCenter;
template <typename T>
class ProcessWide {
public:
    // What is held, or none.
    std::shared_ptr<T> get() const { return std::static_pointer_cast<T>(slot_.load()); }
    // What is held; when there is none, make() (which returns a
    // std::shared_ptr<T>) is stored first. make runs under the lock, so two
    // first calls at once make one object.
    template <typename Make>
    std::shared_ptr<T> getOrMake(Make&& make)
    {
        return std::static_pointer_cast<T>(slot_.loadOrMake([&make] { return std::shared_ptr<void>(make()); }));
    }
    // Holds object from now on; the object held before is dropped.
    void install(std::shared_ptr<T> object) { slot_.exchange(std::move(object)); }
    // Under the lock, calls before(object) on the object held, if any, and
    // then lets it go; it is dropped once the lock is released.
    template <typename Before>
    void remove(Before&& before)
    {
        slot_.remove([&before](const std::shared_ptr<void>& object) { before(*static_cast<T*>(object.get())); });
    }

private:
    ProcessWideSlot& slot_ = ProcessWideSlot::make();
};

}  // namespace platform
