#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "message/JsonDataType.h"
#include "message/JsonValue.h"

class TBBeacon;

// Builds the JSON messages sent to the companion app, classifies the ones it
// sends back, and converts beacon records to and from beacon dictionaries.
// Stateless: every member is static and may run on any thread.
//
// A message is an envelope object {"json_type": <type string>, "json_data":
// <code>}; beacon information instead carries the pretty-printed text of its
// payload (a list of beacon dictionaries, or one) as the "json_data" string.
class BeaconScannerData {
public:
    BeaconScannerData() = delete;

    // The message text of a kind from 1001 to 1012, none for any other code.
    // The payload is required for beacon information and ignored otherwise.
    static std::optional<std::string> getSentJsonForType(std::uint64_t type, const std::optional<JsonValue>& withDic);
    static std::optional<std::string> getSentJsonForBleTurnOn();
    static std::optional<std::string> getSentJsonForBleTurnOff();
    static std::optional<std::string> getSentJsonForBleUnsupported();
    static std::optional<std::string> getSentJsonForVimaExit();
    static std::optional<std::string> getSentJsonForBleScannerExit();
    static std::optional<std::string> getSentJsonForVimaAliveReques();
    static std::optional<std::string> getSentJsonForVimaAliveAnswer();
    static std::optional<std::string> getSentJsonForBleScannerAliveReques();
    static std::optional<std::string> getSentJsonForBleScannerAliveAnswer();
    static std::optional<std::string> getSentJsonForBleScannerBleTurnOFFAnswer();

    // The kind of a received text; JsonDataTypeUnknown when it is not an
    // envelope with a known "json_type".
    static JsonDataType getReceiveJsonDataType(const std::optional<std::string>& text);
    // The parsed envelope, or none when the text does not parse.
    static std::optional<JsonValue> getReceiveJsonData_beacon_info(const std::optional<std::string>& text);
    static std::optional<JsonValue> getReceiveJsonData_beacon_func(const std::optional<std::string>& text);

    // Pretty-printed text of an object or array; none when the value holds
    // something JSON cannot express.
    static std::optional<std::string> dictionaryToJson(const JsonValue& value);
    // The parsed object or array; none, with a log line, for anything else.
    static std::optional<JsonValue> dictionaryWithJsonString(const std::optional<std::string>& text);

    // The ten-member beacon dictionary of a record.
    static JsonValue getDicForBeacon(const TBBeacon& beacon);
    // The name as published: "unknow" stands in for a missing or empty one.
    static std::string emptyStringDeal(const std::optional<std::string>& string);
    // A record filled from a beacon dictionary; members that are missing or
    // of the wrong kind leave their fields empty or zero.
    static std::shared_ptr<TBBeacon> getBeaconFromDic(const JsonValue& dic);
    // The beacon-information message for one record; none for no record.
    static std::optional<std::string> getSentJsonForBeacon(const std::shared_ptr<TBBeacon>& beacon);
    // The beacon-information message for a list of beacon dictionaries.
    static std::optional<std::string> getSentJsonForBeacons(const std::vector<JsonValue>& beacons);
};
