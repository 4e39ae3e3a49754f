#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

// The kind of a message exchanged with the companion app, as carried in its
// "json_data" member. JsonDataTypeUnknown is only ever a classification
// result: no message carries it.
enum JsonDataType : std::uint64_t {
    JsonDataTypeUnknown = 1000,
    JsonDataTypeBeaconInfo = 1001,
    JsonDataTypeBluetoothTurnOn = 1002,
    JsonDataTypeBluetoothTurnOff = 1003,
    JsonDataTypeBluetoothUnsupported = 1004,
    JsonDataTypeVimaExit = 1005,
    JsonDataTypeBleScannerExit = 1006,
    JsonDataTypeVimaAliveRequest = 1007,
    JsonDataTypeVimaAliveAnswer = 1008,
    JsonDataTypeBleScannerAliveRequest = 1009,
    JsonDataTypeBleScannerAliveAnswer = 1010,
    JsonDataTypeBluetoothTurnOnAnswer = 1011,
    JsonDataTypeBluetoothTurnOffAnswer = 1012,
};

// The "json_type" strings of the kinds that can be sent, indexed from
// JsonDataTypeBeaconInfo upwards; classification matches them in this order.
inline constexpr std::array<std::string_view, 12> kJsonTypeStrings = {
    "json_type_beaconInfo",
    "json_type_bluetooth_turn_on",
    "json_type_bluetooth_turn_off",
    "json_type_bluetooth_unsupported",
    "json_type_vima_exit",
    "json_type_ble_scanner_exit",
    "json_type_vima_alive_request",
    "json_type_vima_alive_answer",
    "json_type_ble_scanner_alive_request",
    "json_type_ble_scanner_alive_answer",
    "json_type_bluetooth_turn_on_answer",
    "json_type_bluetooth_turn_off_answer",
};

// The "json_type" string of a sendable kind; none for 1000 and for any code
// outside the table.
inline std::optional<std::string_view> jsonTypeString(std::uint64_t type)
{
    if (type < JsonDataTypeBeaconInfo || type > JsonDataTypeBluetoothTurnOffAnswer) {
        return std::nullopt;
    }
    return kJsonTypeStrings[type - JsonDataTypeBeaconInfo];
}
