#include "service/Backends.h"

#include <cstdint>
#include <string>

#include "central/CentralManager.h"
#include "ble/IBeaconFrame.h"
#include "central/bluez/BlueZCentralManager.h"
#include "core/RunLoop.h"
#include "link/ScannerBusName.h"
#include "notify/NotificationCenter.h"
#include "notify/dbus/DBusNotificationCenter.h"
#include "notify/dbus/DBusStatusPublisher.h"
#include "service/BeaconScanService.h"
#include "service/ScannerCommandLine.h"

using platform::DBusNotificationCenter;

Backends::Session Backends::installProductBackends()
{
    auto center = DBusNotificationCenter::connectToSessionBus(platform::RunLoop::main());
    // Served before the name is taken, so that whoever sees the name can read it.
    auto status = std::make_shared<platform::DBusStatusPublisher>(
        center->names(), platform::ScannerStatus{.version = ScannerCommandLine::versionNumber()});
    // Taken by another process, the name is reported with its owner; that
    // warning says why the process ends.
    const auto request = center->names().ownName(std::string(channel::kScannerBusName), [] {
        BeaconScanService::sharedBeaconScanService()->cancelThread();
    });
    if (request == platform::DBusNameOwnership::NameRequest::OwnedByAnother) {
        return Session::AnotherScannerRuns;
    }
    platform::StatusPublisher::setShared(std::move(status));
    platform::NotificationCenter::setDistributedCenter(std::move(center));
    // The scanner reads nothing but iBeacon frames: a beacon that also sends
    // other frames is reported for its iBeacon frame.
    platform::CentralManager::setFactory(platform::BlueZCentralManager::factory(
        [](std::span<const std::uint8_t> data) { return IBeaconFrame::parse(data).has_value(); }));
    return Session::OnlyScanner;
}
