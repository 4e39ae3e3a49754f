// The companion link in a process of its own on the session bus: installs the
// session-bus notification center, creates the link on the main thread and
// runs the main loop until the link asks for the exit. Prints "ready" once the
// link listens. Exits 0 then.

#include <cstdio>

#include "core/RunLoop.h"
#include "link/BeaconScanDataServerService.h"
#include "notify/NotificationCenter.h"
#include "notify/dbus/DBusNotificationCenter.h"

int main()
{
    auto& loop = platform::RunLoop::main();
    platform::NotificationCenter::setDistributedCenter(platform::DBusNotificationCenter::connectToSessionBus(loop));
    bool keepRunning = true;
    BeaconScanDataServerService::sharedServiceManagerWithServer()->setExitHandler([&](std::string_view) {
        keepRunning = false;
        loop.stop();
    });
    std::puts("ready");
    std::fflush(stdout);
    while (keepRunning) {
        loop.runOnce(platform::RunLoop::distantFuture());
    }
    return 0;
}
