/*
 * Translates between beacon records, beacon dictionaries and message texts. Outgoing messages are
 * mostly built by getSentJsonForType, which wraps a code or a payload in an envelope;
 * getSentJsonForBeacons builds its own envelope around a list. A record goes through
 * getDicForBeacon before it is wrapped, and getBeaconFromDic reverses that step. Incoming text is
 * parsed first and then classified by its type string alone, not by the code in "json_data".
 * Failures come back as an empty optional or the unknown kind.
 */
#include "message/BeaconScannerData.h"

#include <cmath>
#include <string_view>
#include <variant>

#include "ble/TBBeacon.h"
#include "core/Log.h"
#include "message/JsonKeys.h"
#include "message/JsonText.h"
#include "message/JsonUtils.h"

namespace {

// The beacon-information string is the table's first entry, so this constant depends on the
// table's order.
constexpr std::string_view kBeaconInfoJsonType = kJsonTypeStrings.front();
// A type string the companion may use for Bluetooth state; no kind of the
// table carries it, so it classifies as unknown.
constexpr std::string_view kBluetoothStatusJsonType = "JSON_TYPE_KEY_BLUETOOT_STATUS";
constexpr std::string_view kUnknownName = "unknow";
// The record's own value for "no estimate". A distance JSON cannot hold (the
// infinity of a zero measured power, or NaN) is published as this instead,
// so one odd beacon never makes the whole list unwritable.
constexpr double kNoDistanceEstimate = -1.0;

// The "json_type" of an envelope: present only for an object with members
// whose "json_type" is a non-empty string.
std::optional<std::string_view> envelopeJsonType(const std::optional<JsonValue>& value)
{
    if (!value || !value->is_object() || value->empty()) {
        return std::nullopt;
    }
    const auto member = value->find(json_key::kJsonType);
    if (member == value->end() || !member->is_string()) {
        return std::nullopt;
    }
    const auto& type = member->get_ref<const std::string&>();
    if (type.empty()) {
        return std::nullopt;
    }
    return type;
}

JsonDataType classify(const std::optional<JsonValue>& value)
{
    const auto type = envelopeJsonType(value);
    if (!type) {
        return JsonDataTypeUnknown;
    }
    for (std::size_t i = 0; i < kJsonTypeStrings.size(); ++i) {
        if (*type == kJsonTypeStrings[i]) {
            // The table starts at the beacon-information kind, so an index is an offset from 1001:
            // "json_type_bluetooth_turn_off" is at index 2 and gives 1003. Reordering either the
            // table or the enum alone would break this.
            return static_cast<JsonDataType>(JsonDataTypeBeaconInfo + i);
        }
    }
    return JsonDataTypeUnknown;
}

std::optional<JsonValue> envelopeOfType(const std::optional<std::string>& text, std::string_view expectedType)
{
    auto value = JsonUtils::dictionaryFromJsonString(text);
    // The type decides only whether the line is logged; the parsed value is returned whatever its
    // type, so callers that need a certain kind must classify the text themselves.
    if (envelopeJsonType(value) == expectedType) {
        platform::Log::info("[ble scanner]: get beacon info!");
    }
    return value;
}

JsonValue publishedDistance(double distance)
{
    return std::isfinite(distance) ? distance : kNoDistanceEstimate;
}

// JsonText::isWritableContainer refuses a whole value that holds NaN or an infinity, so such a
// number becomes null. doubleMember later reads that null as 0.0.
JsonValue finiteOrNull(double value)
{
    return std::isfinite(value) ? JsonValue(value) : JsonValue(nullptr);
}

// Integers stay integers in the text; an absent number is written as null.
JsonValue numberToJson(const std::optional<platform::Number>& number)
{
    if (!number) {
        return nullptr;
    }
    // Unsigned values keep their own branch because those above the signed 64-bit maximum do not
    // fit the signed one.
    if (number->isUnsigned()) {
        return number->unsignedLongLongValue();
    }
    if (number->isInteger()) {
        return number->longLongValue();
    }
    return finiteOrNull(number->doubleValue());
}

JsonValue uuidToJson(const std::optional<platform::Uuid>& uuid)
{
    return uuid ? JsonValue(uuid->UUIDString()) : JsonValue(nullptr);
}

// The pointer borrows from dic and is valid only while dic lives unchanged. Null covers both a
// missing key and a value that is not an object.
const JsonValue* member(const JsonValue& dic, std::string_view key)
{
    if (!dic.is_object()) {
        return nullptr;
    }
    const auto found = dic.find(key);
    return found == dic.end() ? nullptr : &*found;
}

std::optional<platform::Number> numberMember(const JsonValue& dic, std::string_view key)
{
    const JsonValue* value = member(dic, key);
    if (value == nullptr) {
        return std::nullopt;
    }
    // The library counts unsigned numbers as integers too, so this test must come before the
    // signed one; otherwise 18446744073709551615 would be read as -1.
    if (value->is_number_unsigned()) {
        return platform::Number::numberWithUnsignedLongLong(value->get<std::uint64_t>());
    }
    if (value->is_number_integer()) {
        return platform::Number::numberWithLongLong(value->get<std::int64_t>());
    }
    if (value->is_number_float()) {
        return platform::Number::numberWithDouble(value->get<double>());
    }
    return std::nullopt;
}

// Zero stands for a missing member, so the caller cannot tell it from a published 0.
double doubleMember(const JsonValue& dic, std::string_view key)
{
    const auto number = numberMember(dic, key);
    return number ? number->doubleValue() : 0.0;
}

std::optional<std::string> stringMember(const JsonValue& dic, std::string_view key)
{
    const JsonValue* value = member(dic, key);
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

}  // namespace

std::optional<std::string> BeaconScannerData::getSentJsonForType(std::uint64_t type,
                                                                 const std::optional<JsonValue>& withDic)
{
    // The lookup also bounds the code to 1001 to 1012, which is why the narrowing cast further
    // down loses nothing.
    const auto typeString = jsonTypeString(type);
    if (!typeString) {
        platform::Log::warning("sent type error!");
        return std::nullopt;
    }
    JsonValue envelope = JsonValue::object();
    envelope[json_key::kJsonType] = *typeString;
    if (type == JsonDataTypeBeaconInfo) {
        // Beacon information has no meaning without its payload.
        if (!withDic) {
            return std::nullopt;
        }
        // The payload is serialized on its own and stored as a string, so its quotes are escaped
        // within the envelope and a receiver has to parse twice. If it cannot be written, no
        // message is made at all.
        auto payload = JsonUtils::dictionaryToJsonString(*withDic);
        if (!payload) {
            return std::nullopt;
        }
        envelope[json_key::kJsonData] = std::move(*payload);
    } else {
        // The other kinds carry their own code as a number: turning Bluetooth off gives 1003 here
        // beside its type string.
        envelope[json_key::kJsonData] = static_cast<std::int32_t>(type);
    }
    return JsonUtils::dictionaryToJsonString(envelope);
}

// The fixed-kind senders pass no payload, since getSentJsonForType needs one for beacon
// information alone. This one yields code 1002.
std::optional<std::string> BeaconScannerData::getSentJsonForBleTurnOn()
{
    return getSentJsonForType(JsonDataTypeBluetoothTurnOn, std::nullopt);
}

std::optional<std::string> BeaconScannerData::getSentJsonForBleTurnOff()
{
    return getSentJsonForType(JsonDataTypeBluetoothTurnOff, std::nullopt);
}

std::optional<std::string> BeaconScannerData::getSentJsonForBleUnsupported()
{
    return getSentJsonForType(JsonDataTypeBluetoothUnsupported, std::nullopt);
}

std::optional<std::string> BeaconScannerData::getSentJsonForVimaExit()
{
    return getSentJsonForType(JsonDataTypeVimaExit, std::nullopt);
}

std::optional<std::string> BeaconScannerData::getSentJsonForBleScannerExit()
{
    return getSentJsonForType(JsonDataTypeBleScannerExit, std::nullopt);
}

std::optional<std::string> BeaconScannerData::getSentJsonForVimaAliveReques()
{
    return getSentJsonForType(JsonDataTypeVimaAliveRequest, std::nullopt);
}

std::optional<std::string> BeaconScannerData::getSentJsonForVimaAliveAnswer()
{
    return getSentJsonForType(JsonDataTypeVimaAliveAnswer, std::nullopt);
}

std::optional<std::string> BeaconScannerData::getSentJsonForBleScannerAliveReques()
{
    return getSentJsonForType(JsonDataTypeBleScannerAliveRequest, std::nullopt);
}

std::optional<std::string> BeaconScannerData::getSentJsonForBleScannerAliveAnswer()
{
    return getSentJsonForType(JsonDataTypeBleScannerAliveAnswer, std::nullopt);
}

// Yields code 1012. The matching turn-on answer, 1011, has no function of its own here and is
// built through getSentJsonForType.
std::optional<std::string> BeaconScannerData::getSentJsonForBleScannerBleTurnOFFAnswer()
{
    return getSentJsonForType(JsonDataTypeBluetoothTurnOffAnswer, std::nullopt);
}

JsonDataType BeaconScannerData::getReceiveJsonDataType(const std::optional<std::string>& text)
{
    // Text that does not parse is classified like an envelope of unknown type, so both are logged
    // and returned as 1000.
    const JsonDataType type = classify(JsonUtils::dictionaryFromJsonString(text));
    platform::Log::info("[ble scanner]: notif type = {}", static_cast<std::uint64_t>(type));
    return type;
}

std::optional<JsonValue> BeaconScannerData::getReceiveJsonData_beacon_info(const std::optional<std::string>& text)
{
    return envelopeOfType(text, kBeaconInfoJsonType);
}

std::optional<JsonValue> BeaconScannerData::getReceiveJsonData_beacon_func(const std::optional<std::string>& text)
{
    return envelopeOfType(text, kBluetoothStatusJsonType);
}

std::optional<std::string> BeaconScannerData::dictionaryToJson(const JsonValue& value)
{
    // The check has to come first: the writer itself does not fail on NaN or an infinity but puts
    // null in its place.
    if (!JsonText::isWritableContainer(value)) {
        return std::nullopt;
    }
    return JsonText::pretty(value);
}

std::optional<JsonValue> BeaconScannerData::dictionaryWithJsonString(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    auto result = JsonText::parse(*text);
    // The parse result holds either an error text or a value, so once the error is ruled out the
    // std::get below cannot throw.
    if (auto* error = std::get_if<std::string>(&result)) {
        platform::Log::warning("json解析失败：{}", *error);
        return std::nullopt;
    }
    auto& value = std::get<JsonValue>(result);
    // A bare 42 or "abc" is valid JSON and parses, yet callers expect a container, so it is turned
    // down here.
    if (!value.is_structured()) {
        platform::Log::warning("json解析失败：{}", "the top-level value is neither an object nor an array");
        return std::nullopt;
    }
    // value is a reference into result, so without the move the whole tree would be copied.
    return std::move(value);
}

JsonValue BeaconScannerData::getDicForBeacon(const TBBeacon& beacon)
{
    // The guard spares building the description for every beacon when debug logging is off.
    if (platform::Log::wantsDebug()) {
        platform::Log::debug("=== beacon = {}", beacon.description());
    }
    JsonValue dic = JsonValue::object();
    // Members are written in the order they are assigned, so moving these lines changes the
    // published text.
    dic[json_key::kProximityUUID] = uuidToJson(beacon.proximityUUID());
    dic[json_key::kMajor] = numberToJson(beacon.major());
    dic[json_key::kMinor] = numberToJson(beacon.minor());
    dic[json_key::kMeasuredPower] = numberToJson(beacon.measuredPower());
    dic[json_key::kName] = emptyStringDeal(beacon.name());
    dic[json_key::kRSSI] = numberToJson(beacon.RSSI());
    dic[json_key::kDistance] = publishedDistance(beacon.distance());
    dic[json_key::kProximity] = beacon.proximity();
    dic[json_key::kScanTime] = finiteOrNull(beacon.scanTime());
    dic[json_key::kLastQueryTime] = finiteOrNull(beacon.lastQueryTime());
    return dic;
}

std::string BeaconScannerData::emptyStringDeal(const std::optional<std::string>& string)
{
    if (!string || string->empty()) {
        return std::string(kUnknownName);
    }
    return *string;
}

std::shared_ptr<TBBeacon> BeaconScannerData::getBeaconFromDic(const JsonValue& dic)
{
    auto beacon = std::make_shared<TBBeacon>();
    if (const auto uuidText = stringMember(dic, json_key::kProximityUUID)) {
        beacon->setProximityUUID(platform::Uuid::fromString(*uuidText));
    }
    beacon->setMajor(numberMember(dic, json_key::kMajor));
    beacon->setMinor(numberMember(dic, json_key::kMinor));
    beacon->setMeasuredPower(numberMember(dic, json_key::kMeasuredPower));
    beacon->setName(stringMember(dic, json_key::kName));
    beacon->setRSSI(numberMember(dic, json_key::kRSSI));
    beacon->setDistance(doubleMember(dic, json_key::kDistance));
    const auto proximity = numberMember(dic, json_key::kProximity);
    // The zone code is taken as published, not worked out from the distance; without one it is 0.
    beacon->setProximity(proximity ? proximity->longLongValue() : 0);
    beacon->setScanTime(doubleMember(dic, json_key::kScanTime));
    beacon->setLastQueryTime(doubleMember(dic, json_key::kLastQueryTime));
    return beacon;
}

std::optional<std::string> BeaconScannerData::getSentJsonForBeacon(const std::shared_ptr<TBBeacon>& beacon)
{
    if (!beacon) {
        return std::nullopt;
    }
    // A single record travels as a bare object rather than a list of one;
    // BeaconRow::rowsFromPayload takes either form.
    return getSentJsonForType(JsonDataTypeBeaconInfo, getDicForBeacon(*beacon));
}

std::optional<std::string> BeaconScannerData::getSentJsonForBeacons(const std::vector<JsonValue>& beacons)
{
    JsonValue envelope = JsonValue::object();
    envelope[json_key::kJsonType] = kBeaconInfoJsonType;
    // An empty vector still makes a message, with "[]" as its payload text. The same text is
    // logged and sent.
    const std::string payload = JsonText::pretty(JsonValue::array_t(beacons.begin(), beacons.end()));
    platform::Log::info("jsonData as string:\n{}", platform::Log::lines(payload));
    envelope[json_key::kJsonData] = payload;
    return JsonUtils::dictionaryToJsonString(envelope);
}
