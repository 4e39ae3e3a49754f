/*
 * Keeps simulated time as a fixed origin plus an atomic offset that advanceTo can only raise.
 */
#include "core/VirtualClock.h"

namespace platform {

// A fixed, arbitrary origin keeps runs reproducible.
VirtualClock::VirtualClock() : start_(TimePoint(std::chrono::hours(24))) {}

TimePoint VirtualClock::now() const
{
    return start_ + Duration(offset_.load());
}

void VirtualClock::advanceTo(TimePoint t)
{
    const auto target = (t - start_).count();
    auto current = offset_.load();
    // A failed exchange reloads current, so a target that is no longer ahead ends the loop and
    // time never runs backwards.
    while (target > current && !offset_.compare_exchange_weak(current, target)) {
    }
}

void VirtualClock::advanceBy(double seconds)
{
    advanceTo(now() + toDuration(seconds));
}

double VirtualClock::elapsed() const
{
    return Seconds(now() - start_).count();
}

}  // namespace platform
