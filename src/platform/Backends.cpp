/*
 * Makes the session-bus center, tied to the main run loop, the distributed one, and BlueZ the
 * source of central managers created afterwards.
 */
#include "platform/Backends.h"

#include "platform/BlueZCentralManager.h"
#include "platform/CentralManager.h"
#include "platform/DBusNotificationCenter.h"
#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"

namespace platform {

void Backends::installProductBackends()
{
    NotificationCenter::setDistributedCenter(DBusNotificationCenter::connectToSessionBus(RunLoop::main()));
    CentralManager::setFactory(BlueZCentralManager::factory());
}

}  // namespace platform
