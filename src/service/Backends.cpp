#include "service/Backends.h"

#include <cstdint>
#include <optional>
#include <string>

#include "ble/IBeaconFrame.h"
#include "ble/TBBeaconScanner.h"
#include "central/bluez/BlueZCentralManager.h"
#include "core/RunLoop.h"
#include "link/ScannerBusName.h"
#include "notify/dbus/DBusNotificationCenter.h"
#include "notify/dbus/DBusStatusPublisher.h"
#include "service/BeaconScanService.h"
#include "service/ScannerCommandLine.h"

using platform::DBusNotificationCenter;

Backends::Backends(platform::CentralManager::Factory central, std::shared_ptr<platform::NotificationCenter> center,
                   std::shared_ptr<platform::StatusPublisher> status)
    : central_(std::move(central)), center_(std::move(center)), status_(std::move(status))
{
}

std::optional<Backends> Backends::product()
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
        return std::nullopt;
    }
    // The scanner reads nothing but iBeacon frames: a beacon that also sends
    // other frames is reported for its iBeacon frame. What is heard is read
    // only at each publication, so a discovery may wait for the main loop's
    // next wake-up (the publication's at the latest) instead of making one.
    auto central = platform::BlueZCentralManager::factory(
        [](std::span<const std::uint8_t> data) { return IBeaconFrame::parse(data).has_value(); },
        TBBeaconScanner::kPublishInterval);
    return Backends(std::move(central), std::move(center), std::move(status));
}

void Backends::install() &&
{
    platform::StatusPublisher::setShared(std::move(status_));
    platform::NotificationCenter::setDistributedCenter(std::move(center_));
    platform::CentralManager::setFactory(std::move(central_));
}
