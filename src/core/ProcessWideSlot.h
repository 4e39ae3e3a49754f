#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace platform {

// The storage behind a ProcessWide<T>: one object and the lock that guards
// it. A slot is never destroyed, and neither is what it holds at exit: threads
// that outlive main (a central's bus thread) may still reach it.
//
// Every slot of the process is enrolled when it is made, so that a test can
// set them all aside (each then starts out empty) and later bring back what
// they held, dropping what was made meanwhile.
class ProcessWideSlot {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // What setAsideAll took out of each slot, in enrollment order.
    using SetAside = std::vector<std::pair<ProcessWideSlot*, std::shared_ptr<void>>>;

    // A new slot, enrolled; it lives until the process ends.
    static ProcessWideSlot& make();

    explicit ProcessWideSlot(Passkey) {}
    ProcessWideSlot(const ProcessWideSlot&) = delete;
    ProcessWideSlot& operator=(const ProcessWideSlot&) = delete;

    std::shared_ptr<void> load() const;
    // Stores object and returns what was there.
    std::shared_ptr<void> exchange(std::shared_ptr<void> object);
    // The object held, made by make() under the slot's lock when there is none.
    template <typename Make>
    std::shared_ptr<void> loadOrMake(Make&& make)
    {
        std::lock_guard lock(mutex_);
        if (!object_) {
            object_ = make();
        }
        return object_;
    }
    // Under the slot's lock, calls before(object) and then empties the slot;
    // returns what it held (none when it was empty), to be dropped outside.
    template <typename Before>
    std::shared_ptr<void> remove(Before&& before)
    {
        std::lock_guard lock(mutex_);
        if (object_) {
            before(object_);
        }
        return std::exchange(object_, nullptr);
    }

    // Empties every slot and returns what they held.
    static SetAside setAsideAll();
    // Gives each slot back what setAsideAll took out of it (a slot enrolled
    // since is emptied), then drops what the slots held meanwhile, the slot
    // enrolled last first.
    static void restoreAll(SetAside previous);

private:
    mutable std::mutex mutex_;
    std::shared_ptr<void> object_;
};

}  // namespace platform
