#pragma once

#include <memory>
#include <optional>

#include "central/CentralManager.h"
#include "notify/NotificationCenter.h"
#include "notify/StatusPublisher.h"

// The one place where the product's platform backends are chosen: the
// Bluetooth central, the distributed notification center and the status
// publisher.
class Backends {
public:
    // BlueZ, and the session bus with the scanner's name taken there. When
    // another scanner holds the name, logs one line and gives none: this
    // process is to end without publishing. Without a session bus the scanner
    // runs as it always did, its posts dropped with a log line.
    static std::optional<Backends> product();

    // Makes them the ones the process hands out from now on.
    void install() &&;

private:
    Backends(platform::CentralManager::Factory central, std::shared_ptr<platform::NotificationCenter> center,
             std::shared_ptr<platform::StatusPublisher> status);

    platform::CentralManager::Factory central_;
    std::shared_ptr<platform::NotificationCenter> center_;
    std::shared_ptr<platform::StatusPublisher> status_;
};
