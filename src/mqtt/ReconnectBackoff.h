#pragma once

namespace platform {

// How long to wait before the next attempt to reach a broker: one second
// after the first failure, doubling at every further one up to a ceiling,
// and back to the start once a connection succeeds. A broker that restarts
// is found again within a second or two; one that stays away is asked only
// once a minute.
class ReconnectBackoff {
public:
    static constexpr double kFirstDelay = 1.0;
    static constexpr double kMaxDelay = 60.0;

    // The wait before the next attempt, counting this failure.
    double nextDelay();
    void reset() { failures_ = 0; }

private:
    int failures_ = 0;
};

}  // namespace platform
