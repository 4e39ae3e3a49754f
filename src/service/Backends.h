#pragma once

#include <memory>

#include "central/CentralManager.h"
#include "notify/StatusPublisher.h"

class BeaconScanService;

namespace platform {
class DBusNotificationCenter;
}

// The one place where the product's platform backends are chosen: the
// Bluetooth central, the distributed notification center and the status
// publisher.
class Backends {
public:
    // How taking the scanner's name on the session bus went.
    enum class BusName {
        Owned,
        // Another process holds it: a warning has named that process, and
        // this one is to end without publishing.
        OwnedByAnother,
        // No session bus: the scanner runs as it always did, its posts
        // dropped with a log line.
        Unavailable,
    };

    // BlueZ, and the session bus with the scanner's status served there.
    static Backends product();

    // Takes the scanner's name for service. Should another process take it
    // while the bus is away, service is cancelled once the bus is back.
    BusName takeBusName(const std::shared_ptr<BeaconScanService>& service);

    // Makes them the ones the process hands out from now on.
    void install() &&;

private:
    Backends(platform::CentralManager::Factory central, std::shared_ptr<platform::DBusNotificationCenter> center,
             std::shared_ptr<platform::StatusPublisher> status);

    platform::CentralManager::Factory central_;
    std::shared_ptr<platform::DBusNotificationCenter> center_;
    std::shared_ptr<platform::StatusPublisher> status_;
};
