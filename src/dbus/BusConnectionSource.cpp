#include "dbus/BusConnectionSource.h"

#include <poll.h>

#include <cstdint>
#include <ctime>
#include <limits>

#include <sdbus-c++/Error.h>

namespace platform {

namespace {

std::uint64_t monotonicMicroseconds()
{
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1000000U + static_cast<std::uint64_t>(ts.tv_nsec) / 1000U;
}

}  // namespace

BusConnectionSource::BusConnectionSource(RunLoop& loop, sdbus::IConnection& connection, FailureHandler onFailure)
    : loop_(loop), connection_(connection), onFailure_(std::move(onFailure))
{
    int fd = -1;
    try {
        fd = connection_.getEventLoopPollData().fd;
    } catch (const std::exception& e) {
        fail(e.what());
        return;
    }
    registration_ = loop_.addFdSource(fd, [this](short revents) {
        if ((revents & (POLLERR | POLLNVAL)) != 0) {
            fail("connection lost");
            return;
        }
        process();
    }, [this] { return prepare(); });
}

RunLoop::PollRequest BusConnectionSource::prepare()
{
    try {
        const auto data = connection_.getEventLoopPollData();
        RunLoop::PollRequest request{data.events, std::nullopt};
        if (data.timeout_usec != std::numeric_limits<std::uint64_t>::max()) {
            // The bus's timeout is an absolute CLOCK_MONOTONIC time; the loop
            // may run on another clock, so pass it on as a distance from now.
            const std::uint64_t now = monotonicMicroseconds();
            const auto wait = data.timeout_usec > now ? data.timeout_usec - now : 0;
            request.deadline = loop_.now() + std::chrono::microseconds(wait);
        }
        return request;
    } catch (const std::exception&) {
        return {POLLIN, loop_.now()};
    }
}

void BusConnectionSource::process()
{
    if (!registration_.active()) {
        return;
    }
    try {
        while (connection_.processPendingRequest()) {
        }
    } catch (const std::exception& e) {
        fail(e.what());
    }
}

void BusConnectionSource::fail(const std::string& reason)
{
    registration_.cancel();
    if (auto handler = std::exchange(onFailure_, {})) {
        handler(reason);
    }
}

}  // namespace platform
