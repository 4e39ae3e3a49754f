#include "notify/StatusPublisher.h"

#include <mutex>

namespace platform {

namespace {

struct SharedSlot {
    std::mutex mutex;
    std::shared_ptr<StatusPublisher> publisher;
};

SharedSlot& sharedSlot()
{
    static SharedSlot slot;
    return slot;
}

}  // namespace

std::shared_ptr<StatusPublisher> StatusPublisher::shared()
{
    auto& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    return slot.publisher;
}

void StatusPublisher::setShared(std::shared_ptr<StatusPublisher> publisher)
{
    auto& slot = sharedSlot();
    std::lock_guard lock(slot.mutex);
    slot.publisher = std::move(publisher);
}

void StatusPublisher::update(const std::function<void(ScannerStatus&)>& change)
{
    const ScannerStatus before = status_;
    change(status_);
    if (status_ != before) {
        announce(before, status_);
    }
}

void StatusPublisher::announce(const ScannerStatus&, const ScannerStatus&) {}

}  // namespace platform
