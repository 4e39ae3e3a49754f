#pragma once

#include <string_view>

// The names of the notifications exchanged with the companion app. Each post
// carries its text in userInfo under the post's own name (MessageUserInfo).
namespace channel {

// Control messages from the scanner: Bluetooth state, liveness requests and answers.
inline constexpr std::string_view kBeaconFuncFromServer = "Vima.app.ipc.beacon.func.from.server";
// Beacon information from the scanner.
inline constexpr std::string_view kBeaconFoundFromServer = "Vima.app.ipc.beacon.found.from.server";
// Everything the companion sends to the scanner.
inline constexpr std::string_view kBeaconFuncFromClient = "Vima.app.ipc.beacon.func.from.client";

}  // namespace channel
