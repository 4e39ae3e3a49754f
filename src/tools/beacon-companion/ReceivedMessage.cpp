/*
 * Turns a bus notification into a typed message and writes it out as one JSON line.
 * fromNotification takes out the text, classify finds its type and parses the envelope, and beacon
 * messages get their inner payload parsed too. A step that finds nothing usable leaves its field
 * unset instead of failing, so toJsonLine has to cope with missing parts.
 */
#include "ReceivedMessage.h"

#include "message/BeaconScannerData.h"
#include "message/JsonUtils.h"

ReceivedMessage ReceivedMessage::fromNotification(const std::string& name,
                                                  const std::optional<platform::Dictionary>& userInfo)
{
    ReceivedMessage message;
    message.channel_ = name;
    if (userInfo) {
        // The text is looked up under the notification's own name; an entry that is not a string
        // counts as no text.
        if (auto entry = userInfo->find(name); entry != userInfo->end()) {
            if (const auto* text = entry->second.get<std::string>()) {
                message.text_ = *text;
            }
        }
    }
    message.classify();
    return message;
}

void ReceivedMessage::classify()
{
    if (!text_ || text_->empty()) {
        return;
    }
    type_ = BeaconScannerData::getReceiveJsonDataType(text_);
    if (type_ == JsonDataTypeUnknown) {
        return;
    }
    envelope_ = JsonUtils::dictionaryFromJsonString(text_);
    if (type_ == JsonDataTypeBeaconInfo) {
        readBeaconPayload();
    }
}

void ReceivedMessage::readBeaconPayload()
{
    if (!envelope_ || !envelope_->is_object()) {
        return;
    }
    // json_data is itself JSON inside a string, so it is parsed a second time: "[1]" becomes an
    // array of one number.
    auto data = envelope_->find("json_data");
    if (data == envelope_->end() || !data->is_string()) {
        return;
    }
    auto payload = JsonUtils::dictionaryFromJsonString(data->get<std::string>());
    if (payload && (payload->is_array() || payload->is_object())) {
        beaconPayload_ = std::move(payload);
    }
}

std::string ReceivedMessage::toJsonLine() const
{
    JsonValue line = JsonValue::object();
    line["channel"] = channel_;
    line["type"] = static_cast<std::uint64_t>(type_);
    if (auto typeString = jsonTypeString(type_)) {
        line["json_type"] = std::string(*typeString);
        if (type_ == JsonDataTypeBeaconInfo) {
            line["json_data"] = beaconPayload_ ? *beaconPayload_ : JsonValue(nullptr);
        } else if (envelope_ && envelope_->is_object() && envelope_->contains("json_data")) {
            line["json_data"] = envelope_->at("json_data");
        } else {
            line["json_data"] = nullptr;
        }
    } else {
        // A type without a name shows the raw text instead of json_data.
        line["text"] = text_ ? JsonValue(*text_) : JsonValue(nullptr);
    }
    // Text from the bus need not be valid UTF-8; replace what is not rather
    // than fail on it.
    return line.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}
