#include "notify/NotificationCenter.h"

#include <mutex>

namespace platform {

namespace {

std::mutex& centerMutex()
{
    static std::mutex m;
    return m;
}

std::shared_ptr<NotificationCenter>& centerSlot()
{
    static std::shared_ptr<NotificationCenter> center;
    return center;
}

}  // namespace

std::shared_ptr<NotificationCenter> NotificationCenter::getDistributedCenter()
{
    std::lock_guard lock(centerMutex());
    return centerSlot();
}

void NotificationCenter::setDistributedCenter(std::shared_ptr<NotificationCenter> center)
{
    std::lock_guard lock(centerMutex());
    centerSlot() = std::move(center);
}

}  // namespace platform
