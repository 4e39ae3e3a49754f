#include "message/BeaconScannerData.h"

#include <string_view>
#include <variant>

#include "message/JsonText.h"
#include "message/JsonUtils.h"
#include "platform/Log.h"

namespace {

constexpr std::string_view kJsonTypeKey = "json_type";
constexpr std::string_view kJsonDataKey = "json_data";
// A type string the companion may use for Bluetooth state; no kind of the
// table carries it, so it classifies as unknown.
constexpr std::string_view kBluetoothStatusJsonType = "JSON_TYPE_KEY_BLUETOOT_STATUS";

// The "json_type" of an envelope: present only for an object with members
// whose "json_type" is a non-empty string.
std::optional<std::string_view> envelopeJsonType(const std::optional<JsonValue>& value)
{
    if (!value || !value->is_object() || value->empty()) {
        return std::nullopt;
    }
    const auto member = value->find(kJsonTypeKey);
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
            return static_cast<JsonDataType>(JsonDataTypeBeaconInfo + i);
        }
    }
    return JsonDataTypeUnknown;
}

std::optional<JsonValue> envelopeOfType(const std::optional<std::string>& text, std::string_view expectedType)
{
    auto value = JsonUtils::dictionaryFromJsonString(text);
    if (envelopeJsonType(value) == expectedType) {
        platform::Log::write("[ble scanner]: get beacon info!");
    }
    return value;
}

}  // namespace

std::optional<std::string> BeaconScannerData::getSentJsonForType(std::uint64_t type,
                                                                 const std::optional<JsonValue>& withDic)
{
    const auto typeString = jsonTypeString(type);
    if (!typeString) {
        platform::Log::write("sent type error!");
        return std::nullopt;
    }
    JsonValue envelope = JsonValue::object();
    envelope[kJsonTypeKey] = *typeString;
    if (type == JsonDataTypeBeaconInfo) {
        // Beacon information has no meaning without its payload.
        if (!withDic) {
            return std::nullopt;
        }
        auto payload = JsonUtils::dictionaryToJsonString(*withDic);
        if (!payload) {
            return std::nullopt;
        }
        envelope[kJsonDataKey] = std::move(*payload);
    } else {
        envelope[kJsonDataKey] = static_cast<std::int32_t>(type);
    }
    return JsonUtils::dictionaryToJsonString(envelope);
}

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

std::optional<std::string> BeaconScannerData::getSentJsonForBleScannerBleTurnOFFAnswer()
{
    return getSentJsonForType(JsonDataTypeBluetoothTurnOffAnswer, std::nullopt);
}

JsonDataType BeaconScannerData::getReceiveJsonDataType(const std::optional<std::string>& text)
{
    const JsonDataType type = classify(JsonUtils::dictionaryFromJsonString(text));
    platform::Log::line("[ble scanner]: notif type = {}", static_cast<std::uint64_t>(type));
    return type;
}

std::optional<JsonValue> BeaconScannerData::getReceiveJsonData_beacon_info(const std::optional<std::string>& text)
{
    return envelopeOfType(text, kJsonTypeStrings[0]);
}

std::optional<JsonValue> BeaconScannerData::getReceiveJsonData_beacon_func(const std::optional<std::string>& text)
{
    return envelopeOfType(text, kBluetoothStatusJsonType);
}

std::optional<std::string> BeaconScannerData::dictionaryToJson(const JsonValue& value)
{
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
    if (auto* error = std::get_if<std::string>(&result)) {
        platform::Log::line("json解析失败：{}", *error);
        return std::nullopt;
    }
    auto& value = std::get<JsonValue>(result);
    if (!value.is_structured()) {
        platform::Log::line("json解析失败：{}", "the top-level value is neither an object nor an array");
        return std::nullopt;
    }
    return std::move(value);
}
