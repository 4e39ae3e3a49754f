/*
 * Real time for a run loop, from a clock that setting the system time does not move.
 */
#pragma once

#include "core/Clock.h"

namespace platform {

class MonotonicClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }
};

}  // namespace platform
