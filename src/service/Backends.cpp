#include "service/Backends.h"

#include "central/CentralManager.h"
#include "central/bluez/BlueZCentralManager.h"
#include "core/RunLoop.h"
#include "notify/NotificationCenter.h"
#include "notify/dbus/DBusNotificationCenter.h"

void Backends::installProductBackends()
{
    platform::NotificationCenter::setDistributedCenter(
        platform::DBusNotificationCenter::connectToSessionBus(platform::RunLoop::main()));
    platform::CentralManager::setFactory(platform::BlueZCentralManager::factory());
}
