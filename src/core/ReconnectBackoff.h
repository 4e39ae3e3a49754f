#pragma once

namespace platform {

// How long to wait before the next attempt at something that failed (a bus,
// a broker, a peer's answer): one second after the first failure, doubling
// at every further one up to a ceiling, and back to the start once an
// attempt succeeds. What comes back soon is found again within a second or
// two; what stays away is asked only once per ceiling.
class ReconnectBackoff {
public:
    static constexpr double kFirstDelay = 1.0;

    explicit ReconnectBackoff(double maxDelay) : maxDelay_(maxDelay) {}

    // The wait before the next attempt, counting this failure.
    double nextDelay();
    void reset() { failures_ = 0; }

private:
    double maxDelay_;
    int failures_ = 0;
};

}  // namespace platform
