#pragma once

#include <atomic>

#include "core/Clock.h"

namespace platform {

// Test clock: time stands still until the run loop (or the test) moves it, so
// a five-minute timer fires in microseconds and always at the same instant.
class VirtualClock final : public Clock {
public:
    VirtualClock();
    TimePoint now() const override;
    bool isVirtual() const override { return true; }
    void advanceTo(TimePoint t) override;
    void advanceBy(double seconds);
    // Seconds elapsed since the clock was created.
    double elapsed() const;
    // The instant `seconds` after the clock was created.
    TimePoint at(double seconds) const { return start_ + toDuration(seconds); }

private:
    TimePoint start_;
    std::atomic<Duration::rep> offset_{0};
};

}  // namespace platform
