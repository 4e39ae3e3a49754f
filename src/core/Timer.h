#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/Clock.h"

namespace platform {

class RunLoop;

// A one-shot or repeating timer scheduled on the run loop of the thread that
// made it. The loop holds a valid timer, so a caller may keep no reference;
// invalidate() releases the handler (and whatever it captured) at once.
class Timer : public std::enable_shared_from_this<Timer> {
public:
    using Handler = std::function<void(Timer&)>;

    // Schedules on the calling thread's run loop; first firing one interval later.
    static std::shared_ptr<Timer> scheduledTimerWithTimeInterval(double interval, bool repeats, Handler block);

    void invalidate();
    bool isValid() const { return valid_; }
    double timeInterval() const { return interval_; }
    bool repeats() const { return repeats_; }
    TimePoint fireDate() const { return fireDate_; }

    // Made by RunLoop::scheduleTimer.
    Timer(RunLoop& loop, double interval, bool repeats, Handler handler, TimePoint firstFire, std::uint64_t order);

private:
    friend class RunLoop;
    void fire();

    RunLoop* loop_;
    double interval_;
    bool repeats_;
    Handler handler_;
    TimePoint start_;
    std::uint64_t firings_ = 0;
    TimePoint fireDate_;
    std::uint64_t order_;
    bool valid_ = true;
};

}  // namespace platform
