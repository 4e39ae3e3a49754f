/*
 * Passes the daemon's state to the service manager, READY=1 on request and STOPPING=1 on
 * destruction; a failed send is only logged.
 */
#include "service/SystemdNotifier.h"

#include <cstring>

#include <systemd/sd-daemon.h>

#include "core/Log.h"

namespace {

void notify(const char* state)
{
    const int result = sd_notify(0, state);
    // sd_notify returns a negative errno on failure, and 0 when no NOTIFY_SOCKET is set.
    if (result < 0) {
        platform::Log::warning("could not tell the service manager {}: {}", state, std::strerror(-result));
    }
}

}  // namespace

SystemdNotifier::~SystemdNotifier()
{
    notify("STOPPING=1");
}

void SystemdNotifier::ready()
{
    notify("READY=1");
}
