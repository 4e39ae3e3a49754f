/*
 * Drives a request's repeats from a timer; start() resets the count and the answer, so it belongs
 * before awaitAnswer(), which only arms the timer.
 */
#include "link/RepeatingRequest.h"

#include <utility>

using platform::Timer;

RepeatingRequest::RepeatingRequest(double interval, std::int32_t limit, Round round)
    : interval_(interval), limit_(limit), round_(std::move(round))
{
}

void RepeatingRequest::start()
{
    answered_ = false;
    sent_ = 1;
}

void RepeatingRequest::awaitAnswer(std::shared_ptr<void> keepAlive)
{
    cancel();
    timer_ = Timer::scheduledTimerWithTimeInterval(
        interval_, true, [this, keepAlive = std::move(keepAlive)](Timer& timer) { tick(timer); });
}

void RepeatingRequest::cancel()
{
    if (timer_) {
        timer_->invalidate();
    }
}

void RepeatingRequest::tick(Timer& timer)
{
    // With a limit of 3, start() counts 1, two ticks send 2 and 3, and the third tick ends the
    // round.
    if (round_.wanted() && !answered_ && sent_ < limit_) {
        ++sent_;
        round_.repeat(sent_);
        return;
    }
    timer.invalidate();
    if (round_.ended) {
        round_.ended(answered_);
    }
}
