#include "core/Timer.h"

#include <cmath>

#include "core/RunLoop.h"

namespace platform {

std::shared_ptr<Timer> Timer::scheduledTimerWithTimeInterval(double interval, bool repeats, Handler block)
{
    return RunLoop::current().scheduleTimer(interval, repeats, std::move(block));
}

Timer::Timer(RunLoop& loop, double interval, bool repeats, Handler handler, TimePoint firstFire, std::uint64_t order)
    : loop_(&loop),
      interval_(interval),
      repeats_(repeats),
      handler_(std::move(handler)),
      start_(firstFire - toDuration(interval)),
      fireDate_(firstFire),
      order_(order)
{
}

void Timer::invalidate()
{
    if (!valid_) {
        return;
    }
    valid_ = false;
    // The handler may be running right now (a timer that stops itself); fire()
    // holds it until the call returns.
    auto released = std::move(handler_);
    handler_ = nullptr;
    if (loop_ != nullptr) {
        loop_->removeTimer(this);
        loop_ = nullptr;
    }
}

void Timer::fire()
{
    auto self = shared_from_this();
    if (repeats_ && interval_ > 0.0) {
        // Fire dates are start + k * interval, so lateness never accumulates;
        // firings missed while the thread was busy are skipped.
        const TimePoint now = loop_->now();
        ++firings_;
        auto next = start_ + toDuration(interval_ * static_cast<double>(firings_ + 1));
        if (next <= now) {
            const double behind = Seconds(now - start_).count() / interval_;
            firings_ = static_cast<std::uint64_t>(std::floor(behind));
            next = start_ + toDuration(interval_ * static_cast<double>(firings_ + 1));
        }
        fireDate_ = next;
    }
    auto handler = std::move(handler_);
    handler_ = nullptr;
    if (!repeats_ || interval_ <= 0.0) {
        invalidate();
    }
    if (handler) {
        handler(*this);
    }
    if (valid_) {
        handler_ = std::move(handler);
    }
}

}  // namespace platform
