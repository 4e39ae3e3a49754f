#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The status's members by the names a reader of it sees, whoever serves it.
namespace status_property {
inline constexpr const char* kBluetoothState = "BluetoothState";
inline constexpr const char* kBeaconCount = "BeaconCount";
inline constexpr const char* kLastPublication = "LastPublication";
inline constexpr const char* kCompanionAnswered = "CompanionAnswered";
inline constexpr const char* kVersion = "Version";
}  // namespace status_property

// What anyone on the user's session may ask the running scanner about itself.
struct ScannerStatus {
    // "unknown" until the central's first state, then "resetting",
    // "unsupported", "unauthorized", "off" or "on".
    std::string bluetoothState = "unknown";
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
