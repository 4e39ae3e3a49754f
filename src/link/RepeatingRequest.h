#pragma once

#include <cstdint>
#include <memory>

#include "core/Timer.h"

// A request to the companion that is sent again on a timer until it is
// answered or has gone out its limit of times, the first included: the
// liveness check and the Bluetooth-off report are two of these. The owner
// sends and decides at each tick; this keeps the round's count, its answer
// and its timer.
class RepeatingRequest {
public:
    RepeatingRequest(double interval, std::int32_t limit) : interval_(interval), limit_(limit) {}

    // A new round whose first request has just gone out: counted, unanswered.
    void restart();
    void recordAnswer() { answered_ = true; }
    bool isAnswered() const { return answered_; }
    std::int32_t sent() const { return sent_; }

    // Holds a new timer calling tick every interval, in place of the one
    // armed last (which stop ends; an ended timer stays held until then).
    void arm(platform::Timer::Handler tick);
    // Ends the timer armed last; nothing when none was.
    void stop();
    // At a tick: whether another request is due, because the round is still
    // wanted, unanswered and under its limit. A due request is counted.
    bool countAnother(bool wanted);

private:
    double interval_;
    std::int32_t limit_;
    std::shared_ptr<platform::Timer> timer_;
    bool answered_ = false;
    std::int32_t sent_ = 0;
};
