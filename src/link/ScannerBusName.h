#pragma once

#include <string_view>

namespace channel {

// The well-known name the running scanner owns on the user's session bus: a
// second scanner finds it taken and leaves, and the companion sees from it
// whether a scanner runs.
inline constexpr std::string_view kScannerBusName = "local.BeaconScanner";

}  // namespace channel
