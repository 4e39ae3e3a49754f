#pragma once

#include <memory>

#include "core/RunLoop.h"
#include "core/VirtualClock.h"

// Gives the test's (main) thread a fresh main run loop on a virtual clock.
class VirtualTime {
public:
    VirtualTime()
        : clock_(std::make_shared<platform::VirtualClock>()), loop_(&platform::RunLoop::installCurrent(clock_))
    {
    }

    platform::RunLoop& loop() const { return *loop_; }
    platform::VirtualClock& clock() const { return *clock_; }
    // Seconds since this fixture started.
    double elapsed() const { return clock_->elapsed(); }
    // Runs the loop, firing every timer due, until `seconds` after the start.
    void runUntil(double seconds) const { loop_->runUntil(clock_->at(seconds)); }
    // The same, going on past a stop, which ends only the pending run.
    void advanceTo(double seconds) const
    {
        const auto target = clock_->at(seconds);
        while (clock_->now() < target) {
            loop_->runUntil(target);
        }
    }
    void runFor(double seconds) const { loop_->runFor(seconds); }

private:
    std::shared_ptr<platform::VirtualClock> clock_;
    platform::RunLoop* loop_;
};
