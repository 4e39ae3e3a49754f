#pragma once

#include <cstdint>

namespace platform {

// The central's state codes.
enum ManagerState : std::int64_t {
    ManagerStateUnknown = 0,
    ManagerStateResetting = 1,
    ManagerStateUnsupported = 2,
    ManagerStateUnauthorized = 3,
    ManagerStatePoweredOff = 4,
    ManagerStatePoweredOn = 5,
};

}  // namespace platform
