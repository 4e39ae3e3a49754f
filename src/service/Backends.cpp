#include "service/Backends.h"

#include <cstdint>
#include <fstream>
#include <optional>
#include <string>

#include "ble/IBeaconFrame.h"
#include "central/bluez/BlueZCentralManager.h"
#include "core/Log.h"
#include "core/RunLoop.h"
#include "link/ScannerBusName.h"
#include "notify/dbus/DBusNotificationCenter.h"
#include "notify/dbus/DBusStatusPublisher.h"
#include "service/BeaconScanService.h"
#include "service/ScannerCommandLine.h"

using platform::DBusNotificationCenter;

namespace {

// The command name of a process of this user, as the kernel keeps it.
std::string commandOf(std::uint32_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : name;
}

void reportOtherOwner(DBusNotificationCenter& center, const std::string& name)
{
    if (const auto pid = center.ownerProcessId(name)) {
        platform::Log::warning("another process owns {} on this session bus (pid {}, {}); this beacon-scanner exits "
                               "without publishing",
                               name, *pid, commandOf(*pid));
    } else {
        platform::Log::warning("another process owns {} on this session bus; this beacon-scanner exits without "
                               "publishing",
                               name);
    }
}

}  // namespace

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
        *center, platform::ScannerStatus{.version = ScannerCommandLine::versionNumber()});
    const std::string name(channel::kScannerBusName);
    const auto request = center->ownName(name, [weak = std::weak_ptr(center), name] {
        if (auto self = weak.lock()) {
            reportOtherOwner(*self, name);
        }
        // The warning says why it ends.
        BeaconScanService::sharedBeaconScanService()->cancelThread();
    });
    if (request == DBusNotificationCenter::NameRequest::OwnedByAnother) {
        reportOtherOwner(*center, name);
        return std::nullopt;
    }
    // The scanner reads nothing but iBeacon frames: a beacon that also sends
    // other frames is reported for its iBeacon frame.
    auto central = platform::BlueZCentralManager::factory(
        [](std::span<const std::uint8_t> data) { return IBeaconFrame::parse(data).has_value(); });
    return Backends(std::move(central), std::move(center), std::move(status));
}

void Backends::install() &&
{
    platform::StatusPublisher::setShared(std::move(status_));
    platform::NotificationCenter::setDistributedCenter(std::move(center_));
    platform::CentralManager::setFactory(std::move(central_));
}
