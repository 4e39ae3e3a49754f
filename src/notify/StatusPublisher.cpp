/*
 * Keeps one shared publisher in a file-scope holder and turns edits of the status into
 * announcements.
 */
#include "notify/StatusPublisher.h"

#include "core/ProcessWide.h"

namespace platform {

namespace {

ProcessWide<StatusPublisher> chosenPublisher;

}  // namespace

std::shared_ptr<StatusPublisher> StatusPublisher::shared()
{
    return chosenPublisher.get();
}

void StatusPublisher::setShared(std::shared_ptr<StatusPublisher> publisher)
{
    chosenPublisher.install(std::move(publisher));
}

void StatusPublisher::update(const std::function<void(ScannerStatus&)>& change)
{
    // Copied before change edits the status in place; setting a field to its present value
    // announces nothing.
    const ScannerStatus before = status_;
    change(status_);
    if (status_ != before) {
        announce(before, status_);
    }
}

void StatusPublisher::announce(const ScannerStatus&, const ScannerStatus&) {}

}  // namespace platform
