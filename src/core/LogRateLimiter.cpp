/*
 * Keeps one token bucket per kind of event. admit refills the bucket from the time passed and
 * spends a token on an event it lets through; the first event it refuses starts a one-shot timer
 * on the loop, and that timer writes out and clears the counts.
 */
#include "core/LogRateLimiter.h"

#include <algorithm>

#include "core/Log.h"

namespace platform {

LogRateLimiter::LogRateLimiter(RunLoop& loop) : loop_(loop) {}

LogRateLimiter::~LogRateLimiter()
{
    // The timer's handler captures this, so it must not fire once the limiter is gone.
    if (summaryTimer_) {
        summaryTimer_->invalidate();
    }
}

bool LogRateLimiter::admit(const std::string& kind)
{
    const TimePoint now = loop_.now();
    auto [entry, added] = budgets_.try_emplace(kind);
    Budget& budget = entry->second;
    if (added) {
        budget.refilled = now;
    }
    // Half a second at 20 a second gives back 10 tokens; the cap keeps a long quiet spell from
    // saving up a larger burst.
    budget.tokens = std::min(kRate, budget.tokens + Seconds(now - budget.refilled).count() * kRate);
    budget.refilled = now;
    if (budget.tokens >= 1.0) {
        budget.tokens -= 1.0;
        return true;
    }
    ++budget.leftOut;
    if (!summaryTimer_ || !summaryTimer_->isValid()) {
        summaryTimer_ = loop_.scheduleTimer(kSummaryPeriod, false, [this](Timer&) { summarise(); });
    }
    return false;
}

void LogRateLimiter::summarise()
{
    for (auto& [kind, budget] : budgets_) {
        if (budget.leftOut > 0) {
            Log::info("\u2026 and {} more {} in the last {} s", LogText::grouped(budget.leftOut), kind,
                      static_cast<int>(kSummaryPeriod));
            budget.leftOut = 0;
        }
    }
}

}  // namespace platform
