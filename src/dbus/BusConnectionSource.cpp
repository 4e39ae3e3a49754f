/*
 * Adapts an sdbus-c++ connection to PolledBusSource, handing over its descriptor once and its poll
 * state and request processing as callbacks.
 */
#include "dbus/BusConnectionSource.h"

#include <exception>

namespace platform {

BusConnectionSource::BusConnectionSource(RunLoop& loop, sdbus::IConnection& connection, FailureHandler onFailure)
{
    int fd = -1;
    try {
        fd = connection.getEventLoopPollData().fd;
    } catch (const std::exception& e) {
        onFailure(e.what());
        // source_ stays empty on this path, so isActive reports false.
        return;
    }
    // Both callbacks hold connection by reference, so it must outlive source_.
    PolledBusSource::Connection polled{
        [&connection] {
            const auto data = connection.getEventLoopPollData();
            return PolledBusSource::PollState{data.events, data.timeout_usec};
        },
        [&connection] { return connection.processPendingRequest(); },
    };
    source_ = std::make_unique<PolledBusSource>(loop, fd, std::move(polled), std::move(onFailure));
}

}  // namespace platform
