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

// How a log line names a state: "powered on" for 5.
inline const char* describeManagerState(std::int64_t state)
{
    switch (state) {
    case ManagerStateUnknown: return "unknown";
    case ManagerStateResetting: return "resetting";
    case ManagerStateUnsupported: return "unsupported";
    case ManagerStateUnauthorized: return "unauthorized";
    case ManagerStatePoweredOff: return "powered off";
    case ManagerStatePoweredOn: return "powered on";
    default: return "not a state";
    }
}

}  // namespace platform
