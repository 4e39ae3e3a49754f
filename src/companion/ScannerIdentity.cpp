/*
 * Asks the current owner of the bus name for its status and caches the answer, repeating the
 * question on a timer while the owner stays silent. A change of owner drops both the cached answer
 * and the pending retry. Handlers run only when a retry, not the first question, finds a scanner.
 */
#include "companion/ScannerIdentity.h"

#include <vector>

ScannerIdentity::~ScannerIdentity()
{
    if (retry_) {
        retry_->invalidate();
    }
}

const std::optional<platform::Dictionary>& ScannerIdentity::status(const std::string& owner)
{
    if (asked_ != owner) {
        asked_ = owner;
        backoff_.reset();
        ask();
    }
    return status_;
}

void ScannerIdentity::ask()
{
    if (retry_) {
        retry_->invalidate();
        retry_.reset();
    }
    status_.reset();
    if (asked_->empty()) {
        return;
    }
    auto answer = read_(*asked_);
    if (!answer.answered) {
        retry_ = platform::Timer::scheduledTimerWithTimeInterval(backoff_.nextDelay(), false,
                                                                 [this](platform::Timer&) { askAgain(); });
        return;
    }
    status_ = std::move(answer.status);
}

void ScannerIdentity::askAgain()
{
    ask();
    if (!status_) {
        return;
    }
    // A handler may end its own registration, or another's.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, handler] : *lateScanner_) {
        ids.push_back(id);
    }
    for (const auto id : ids) {
        if (auto it = lateScanner_->find(id); it != lateScanner_->end()) {
            // The copy keeps the function alive while it runs, even if it erases its own map
            // entry.
            auto handler = it->second;
            handler();
        }
    }
}

platform::Registration ScannerIdentity::whenLateScanner(std::function<void()> onScanner)
{
    const auto id = nextHandler_++;
    lateScanner_->emplace(id, std::move(onScanner));
    // The weak pointer lets a registration outlive this object; ending it then does nothing.
    return platform::Registration([weak = std::weak_ptr<Handlers>(lateScanner_), id] {
        if (auto handlers = weak.lock()) {
            handlers->erase(id);
        }
    });
}
