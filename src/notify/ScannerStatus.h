#pragma once

#include <cstdint>
#include <string>

namespace platform {

// What anyone on the user's session may ask the running scanner about itself.
struct ScannerStatus {
    // The Bluetooth state by the name the product gives it.
    std::string bluetoothState;
    // Beacons in the found list as of the last publication.
    std::uint32_t beaconCount = 0;
    // Seconds since 1970 of the last publication; 0 before the first.
    double lastPublication = 0.0;
    // Whether the companion answered the last liveness check that was decided;
    // true before the first is.
    bool companionAnswered = true;
    std::string version;

    bool operator==(const ScannerStatus&) const = default;
};

}  // namespace platform
