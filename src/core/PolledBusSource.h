#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/Registration.h"
#include "core/RunLoop.h"

namespace platform {

// Serves a message-bus connection from a run loop, whatever library speaks
// the protocol: the connection's poll events and timeout are asked for before
// every wait, and everything it holds is dispatched when it is ready. Nothing
// blocks the loop. When the connection fails, the source removes itself and
// reports the failure once.
class PolledBusSource {
public:
    struct PollState {
        short events;
        // An absolute CLOCK_MONOTONIC time in microseconds, as the bus
        // libraries give it; UINT64_MAX for none.
        std::uint64_t timeoutMicroseconds;
    };
    struct Connection {
        // Throws when the connection cannot tell.
        std::function<PollState()> poll;
        // Dispatches one message; true when more may be queued. Throws when
        // the connection failed.
        std::function<bool()> processOne;
    };
    using FailureHandler = std::function<void(const std::string& reason)>;

    PolledBusSource(RunLoop& loop, int fd, Connection connection, FailureHandler onFailure);
    PolledBusSource(const PolledBusSource&) = delete;
    PolledBusSource& operator=(const PolledBusSource&) = delete;

    bool isActive() const { return registration_.active(); }

private:
    RunLoop::PollRequest prepare();
    void process(short revents);
    void fail(const std::string& reason);

    RunLoop& loop_;
    Connection connection_;
    FailureHandler onFailure_;
    Registration registration_;
};

}  // namespace platform
