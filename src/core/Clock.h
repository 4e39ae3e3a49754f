#pragma once

#include <chrono>

namespace platform {

using TimePoint = std::chrono::steady_clock::time_point;
using Duration = std::chrono::steady_clock::duration;
using Seconds = std::chrono::duration<double>;

// Source of the run loop's time. The product uses the monotonic clock; tests
// use a virtual clock whose time moves only when the loop would otherwise wait.
class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // A virtual clock jumps to the wake-up time instead of sleeping until it.
    virtual bool isVirtual() const { return false; }
    virtual void advanceTo(TimePoint) {}
};

// To the nearest tick: 0.3 s is 300,000,000 ns, not one tick short of it, so a
// time given in seconds is reached and not missed by a nanosecond.
inline Duration toDuration(double seconds)
{
    return std::chrono::round<Duration>(Seconds(seconds));
}

// The wall-clock time as messages carry it: seconds since 1970.
inline double secondsSince1970()
{
    return Seconds(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace platform
