#include "core/PolledBusSource.h"

#include <poll.h>

#include <ctime>
#include <exception>
#include <limits>

namespace platform {

namespace {

std::uint64_t monotonicMicroseconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1000U;
}

}  // namespace

PolledBusSource::PolledBusSource(RunLoop& loop, int fd, Connection connection, FailureHandler onFailure)
    : loop_(loop), connection_(std::move(connection)), onFailure_(std::move(onFailure))
{
    registration_ = loop_.addFdSource(fd, [this](short revents) { process(revents); }, [this] { return prepare(); });
}

RunLoop::PollRequest PolledBusSource::prepare()
{
    try {
        const auto state = connection_.poll();
        RunLoop::PollRequest request{state.events, std::nullopt};
        if (state.timeoutMicroseconds != std::numeric_limits<std::uint64_t>::max()) {
            // The loop may run on another clock: the timeout goes on as a
            // distance from now.
            const std::uint64_t now = monotonicMicroseconds();
            const auto wait = state.timeoutMicroseconds > now ? state.timeoutMicroseconds - now : 0;
            request.deadline = loop_.now() + std::chrono::microseconds(wait);
        }
        return request;
    } catch (const std::exception&) {
        return {POLLIN, loop_.now()};
    }
}

// Everything the connection holds is handled in one go, unless a handler
// ended the connection on the way.
void PolledBusSource::process(short revents)
{
    if ((revents & (POLLERR | POLLNVAL)) != 0) {
        fail("connection lost");
        return;
    }
    try {
        while (registration_.active() && connection_.processOne()) {
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

void PolledBusSource::fail(const std::string& reason)
{
    registration_.cancel();
    if (auto handler = std::exchange(onFailure_, {})) {
        handler(reason);
    }
}

}  // namespace platform
