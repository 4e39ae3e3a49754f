// The companion link in a process of its own on the session bus: installs the
// session-bus notification center, creates the link on the main thread and
// runs the scanner service until it is cancelled. Prints "ready" once the link
// listens. Exits 0 when the service stops.

#include <cstdio>

#include "link/BeaconScanDataServerService.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "service/BeaconScanService.h"

int main()
{
    platform::NotificationCenter::setDistributedCenter(
        platform::DBusNotificationCenter::connectToSessionBus(platform::RunLoop::main()));
    BeaconScanDataServerService::sharedServiceManagerWithServer();
    std::puts("ready");
    std::fflush(stdout);
    BeaconScanService::sharedBeaconScanService()->startThread();
    return 0;
}
