#include "service/Backends.h"

#include <string>

#include "central/CentralManager.h"
#include "ble/IBeaconFrame.h"
#include "central/bluez/BlueZCentralManager.h"
#include "core/Log.h"
#include "core/RunLoop.h"
#include "link/ScannerBusName.h"
#include "notify/NotificationCenter.h"
#include "notify/dbus/DBusNotificationCenter.h"

using platform::DBusNotificationCenter;

Backends::Session Backends::installProductBackends()
{
    auto center = DBusNotificationCenter::connectToSessionBus(platform::RunLoop::main());
    const std::string name(channel::kScannerBusName);
    if (center->isConnected() && center->requestName(name) == DBusNotificationCenter::NameRequest::OwnedByAnother) {
        platform::Log::info("another beacon-scanner runs on this session bus (it owns {}); this one exits", name);
        return Session::AnotherScannerRuns;
    }
    platform::NotificationCenter::setDistributedCenter(std::move(center));
    // The scanner reads nothing but iBeacon frames: a beacon that also sends
    // other frames is reported for its iBeacon frame.
    platform::CentralManager::setFactory(platform::BlueZCentralManager::factory(
        [](std::span<const std::uint8_t> data) { return IBeaconFrame::parse(data).has_value(); }));
    return Session::OnlyScanner;
}
