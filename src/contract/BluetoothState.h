#pragma once

#include <string_view>

namespace contract {

// The Bluetooth state as the scanner's status reports it.
enum class BluetoothState { Unknown, Resetting, Unsupported, Unauthorized, Off, On };

// The state's name in the status object: "unknown" until the central's first
// state, then "resetting", "unsupported", "unauthorized", "off" or "on".
constexpr std::string_view bluetoothStateName(BluetoothState state)
{
    switch (state) {
    case BluetoothState::Unknown: return "unknown";
    case BluetoothState::Resetting: return "resetting";
    case BluetoothState::Unsupported: return "unsupported";
    case BluetoothState::Unauthorized: return "unauthorized";
    case BluetoothState::Off: return "off";
    case BluetoothState::On: return "on";
    }
    return "unknown";
}

}  // namespace contract
