#pragma once

#include <cstddef>
#include <string_view>

// What the scanner and its companion agree on, whichever side reads it: the
// scanner's name on the user's session bus, its status object, and how often
// it publishes. A change here is a change of the product's interface.
namespace contract {

// The well-known name the running scanner owns on the user's session bus: a
// second scanner finds it taken and leaves, and the companion sees from it
// whether a scanner runs.
inline constexpr std::string_view kBusName = "local.BeaconScanner";

// The scanner's status, an object under its bus name with read-only
// properties.
inline constexpr std::string_view kStatusObjectPath = "/local/BeaconScanner";
inline constexpr std::string_view kStatusInterface = "local.BeaconScanner.Status";

// The status's properties by the names a reader of it sees.
namespace status_property {
inline constexpr const char* kBluetoothState = "BluetoothState";
inline constexpr const char* kBeaconCount = "BeaconCount";
inline constexpr const char* kLastPublication = "LastPublication";
inline constexpr const char* kCompanionAnswered = "CompanionAnswered";
inline constexpr const char* kVersion = "Version";
}  // namespace status_property

// The largest message text either side reads. The messages are a few hundred
// bytes; a longer text is dropped unread, since reading one costs time and
// memory in proportion to its size and a process of the session may send
// one. 1 MiB leaves thousands of times the room any message needs.
inline constexpr std::size_t kMaxMessageTextBytes = 1024 * 1024;

// Seconds between two publications of the found list while the scanner scans.
inline constexpr double kPublicationPeriod = 5.0;

}  // namespace contract
