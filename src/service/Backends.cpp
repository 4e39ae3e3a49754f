#include "service/Backends.h"

#include <cstdint>
#include <string>

#include "ble/IBeaconFrame.h"
#include "central/bluez/BlueZCentralManager.h"
#include "contract/BluetoothState.h"
#include "contract/ScannerContract.h"
#include "core/RunLoop.h"
#include "notify/dbus/DBusNotificationCenter.h"
#include "notify/dbus/DBusStatusPublisher.h"
#include "service/BeaconScanService.h"
#include "service/ScannerCommandLine.h"

using platform::DBusNameOwnership;
using platform::DBusNotificationCenter;

namespace {

// The scanner's status as the companion reads it.
platform::DBusStatusPublisher::Names publishedStatus()
{
    using namespace contract::status_property;
    return {.objectPath = std::string(contract::kStatusObjectPath),
            .interface = std::string(contract::kStatusInterface),
            .bluetoothState = kBluetoothState,
            .beaconCount = kBeaconCount,
            .lastPublication = kLastPublication,
            .companionAnswered = kCompanionAnswered,
            .version = kVersion};
}

platform::ScannerStatus initialStatus()
{
    return {.bluetoothState = std::string(contract::bluetoothStateName(contract::BluetoothState::Unknown)),
            .version = ScannerCommandLine::versionNumber()};
}

}  // namespace

Backends::Backends(platform::CentralManager::Factory central, std::shared_ptr<DBusNotificationCenter> center,
                   std::shared_ptr<platform::StatusPublisher> status)
    : central_(std::move(central)), center_(std::move(center)), status_(std::move(status))
{
}

Backends Backends::product()
{
    auto center = DBusNotificationCenter::connectToSessionBus(platform::RunLoop::main());
    // Served before the name is taken, so that whoever sees the name can read it.
    auto status = std::make_shared<platform::DBusStatusPublisher>(center->names(), publishedStatus(), initialStatus());
    // The scanner reads nothing but iBeacon frames: a beacon that also sends
    // other frames is reported for its iBeacon frame. What is heard is read
    // only at each publication, so a discovery may wait for the main loop's
    // next wake-up (the publication's at the latest) instead of making one.
    auto central = platform::BlueZCentralManager::factory(
        [](std::span<const std::uint8_t> data) { return IBeaconFrame::parse(data).has_value(); },
        contract::kPublicationPeriod);
    return Backends(std::move(central), std::move(center), std::move(status));
}

Backends::BusName Backends::takeBusName(const std::shared_ptr<BeaconScanService>& service)
{
    // The warning's last words: why the process ends.
    auto onOwnedByAnother = [weak = std::weak_ptr(service)] {
        if (auto owner = weak.lock()) {
            owner->cancelThread();
        }
    };
    const auto request = center_->names().ownName(std::string(contract::kBusName),
                                                  "this beacon-scanner exits without publishing", onOwnedByAnother);
    switch (request) {
    case DBusNameOwnership::NameRequest::Owned: return BusName::Owned;
    case DBusNameOwnership::NameRequest::OwnedByAnother: return BusName::OwnedByAnother;
    case DBusNameOwnership::NameRequest::Failed: return BusName::Unavailable;
    }
    return BusName::Unavailable;
}

void Backends::install() &&
{
    platform::StatusPublisher::setShared(std::move(status_));
    platform::NotificationCenter::setDistributedCenter(std::move(center_));
    platform::CentralManager::setFactory(std::move(central_));
}
