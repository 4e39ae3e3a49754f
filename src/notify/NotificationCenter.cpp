/*
 * Getter and setter share one file-scope holder, so the center installed through one is what the
 * other hands out.
 */
#include "notify/NotificationCenter.h"

#include "core/ProcessWide.h"

namespace platform {

namespace {

ProcessWide<NotificationCenter> distributedCenter;

}  // namespace

std::shared_ptr<NotificationCenter> NotificationCenter::getDistributedCenter()
{
    return distributedCenter.get();
}

void NotificationCenter::setDistributedCenter(std::shared_ptr<NotificationCenter> center)
{
    distributedCenter.install(std::move(center));
}

}  // namespace platform
