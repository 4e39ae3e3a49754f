#pragma once

#include <functional>
#include <string>

#include <sdbus-c++/IConnection.h>

#include "core/Registration.h"
#include "core/RunLoop.h"

namespace platform {

// Serves a D-Bus connection from a run loop: the connection's file descriptor,
// poll events and timeout are asked for before every wait, and its pending
// messages are dispatched when it is ready. Nothing blocks the loop. When the
// connection fails, the source removes itself and reports the failure once.
class BusConnectionSource {
public:
    using FailureHandler = std::function<void(const std::string& reason)>;

    BusConnectionSource(RunLoop& loop, sdbus::IConnection& connection, FailureHandler onFailure);
    BusConnectionSource(const BusConnectionSource&) = delete;
    BusConnectionSource& operator=(const BusConnectionSource&) = delete;

    bool isActive() const { return registration_.active(); }
    // Dispatches whatever is queued right now; for use after a synchronous call.
    void process();

private:
    RunLoop::PollRequest prepare();
    void fail(const std::string& reason);

    RunLoop& loop_;
    sdbus::IConnection& connection_;
    FailureHandler onFailure_;
    Registration registration_;
};

}  // namespace platform
