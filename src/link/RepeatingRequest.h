#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "core/Timer.h"

// A request to the companion that is sent again on a timer until it is
// answered or has gone out its limit of times, the first included: the
// liveness check and the Bluetooth-off report are two of these. It runs the
// round (its count, its answer, its timer and its end); the owner says how a
// repeat is sent, whether the round is still wanted, and what its end means.
class RepeatingRequest {
public:
    struct Round {
        // Sends the request once more; told how many have gone out with it.
        std::function<void(std::int32_t sent)> repeat;
        // Whether the round is still wanted; one that is not ends at its next tick.
        std::function<bool()> wanted;
        // How the round ended: answered, or given up. May be empty.
        std::function<void(bool answered)> ended;
    };

    RepeatingRequest(double interval, std::int32_t limit, Round round);

    // A new round whose first request has just gone out: counted, unanswered.
    void start();
    // Repeats the request every interval until the round ends, on a new
    // timer in place of the one armed last. The timer holds keepAlive until
    // the round's last tick, so that a round already running ends by itself.
    void awaitAnswer(std::shared_ptr<void> keepAlive);
    void answer() { answered_ = true; }
    // Ends the timer armed last; nothing when none was.
    void cancel();

private:
    void tick(platform::Timer& timer);

    double interval_;
    std::int32_t limit_;
    Round round_;
    std::shared_ptr<platform::Timer> timer_;
    bool answered_ = false;
    std::int32_t sent_ = 0;
};
