#include "link/RepeatingRequest.h"

#include <utility>

using platform::Timer;

void RepeatingRequest::restart()
{
    answered_ = false;
    sent_ = 1;
}

void RepeatingRequest::arm(Timer::Handler tick)
{
    timer_ = Timer::scheduledTimerWithTimeInterval(interval_, true, std::move(tick));
}

void RepeatingRequest::stop()
{
    if (timer_) {
        timer_->invalidate();
    }
}

bool RepeatingRequest::countAnother(bool wanted)
{
    if (!wanted || answered_ || sent_ >= limit_) {
        return false;
    }
    ++sent_;
    return true;
}
