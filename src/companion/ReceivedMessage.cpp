/*
 * Turns a notification into a classified message and writes it as one line of JSON.
 * fromNotification bounds the text, then classify finds its type and parses the envelope, and
 * readBeaconPayload unpacks the beacon data nested in it. Each step that fails leaves its field
 * unset, and toJsonLine writes what is there.
 */
#include "companion/ReceivedMessage.h"

#include <fmt/format.h>

#include "contract/ScannerContract.h"
#include "core/VisibleText.h"
#include "link/MessageUserInfo.h"
#include "message/BeaconScannerData.h"
#include "message/JsonKeys.h"
#include "message/JsonText.h"
#include "message/JsonUtils.h"

ReceivedMessage ReceivedMessage::fromNotification(const std::string& name,
                                                  const std::optional<platform::Dictionary>& userInfo)
{
    ReceivedMessage message;
    message.channel_ = name;
    const auto* text = MessageUserInfo::textIn(userInfo, name);
    // The size is checked through the pointer before the text is copied or parsed. A text of
    // exactly the bound is still accepted; a longer one leaves only its size behind.
    if (text != nullptr && text->size() > contract::kMaxMessageTextBytes) {
        message.droppedTextBytes_ = text->size();
        return message;
    }
    message.text_ = MessageUserInfo::text(userInfo, name);
    message.classify();
    return message;
}

std::optional<std::string> ReceivedMessage::dropNote() const
{
    if (!droppedTextBytes_) {
        return std::nullopt;
    }
    return fmt::format("dropped a text of {} bytes on {} unread (the bound is {} bytes)", *droppedTextBytes_,
                       channel_, contract::kMaxMessageTextBytes);
}

void ReceivedMessage::classify()
{
    if (!text_ || text_->empty()) {
        return;
    }
    type_ = BeaconScannerData::getReceiveJsonDataType(text_);
    // A text of unknown type keeps no envelope; toJsonLine writes it as raw text instead.
    if (type_ == JsonDataTypeUnknown) {
        return;
    }
    envelope_ = JsonUtils::dictionaryFromJsonString(text_);
    if (type_ == JsonDataTypeBeaconInfo) {
        readBeaconPayload();
    }
}

// The data field is a string that itself holds JSON, so it takes a second parse: a field holding
// "[1,2]" becomes an array of two numbers. A bare value such as "5" parses but is not kept, as
// only arrays and objects count as a payload.
void ReceivedMessage::readBeaconPayload()
{
    if (!envelope_ || !envelope_->is_object()) {
        return;
    }
    auto data = envelope_->find(json_key::kJsonData);
    if (data == envelope_->end() || !data->is_string()) {
        return;
    }
    auto payload = JsonUtils::dictionaryFromJsonString(data->get<std::string>());
    if (payload && (payload->is_array() || payload->is_object())) {
        beaconPayload_ = std::move(payload);
    }
}

// A known type is written with its data, any other with its text, and what is absent becomes null.
std::string ReceivedMessage::toJsonLine() const
{
    JsonValue line = JsonValue::object();
    line["channel"] = channel_;
    line["type"] = static_cast<std::uint64_t>(type_);
    if (auto typeString = jsonTypeString(type_)) {
        line[json_key::kJsonType] = std::string(*typeString);
        if (type_ == JsonDataTypeBeaconInfo) {
            // Beacon data goes out as the parsed payload rather than as a string of escaped JSON;
            // if it could not be read, null is written and not the original string.
            line[json_key::kJsonData] = beaconPayload_ ? *beaconPayload_ : JsonValue(nullptr);
        } else if (envelope_ && envelope_->is_object() && envelope_->contains(json_key::kJsonData)) {
            line[json_key::kJsonData] = envelope_->at(json_key::kJsonData);
        } else {
            line[json_key::kJsonData] = nullptr;
        }
    } else {
        line["text"] = text_ ? JsonValue(*text_) : JsonValue(nullptr);
    }
    if (droppedTextBytes_) {
        line["dropped_text_bytes"] = *droppedTextBytes_;
    }
    // Text from the bus need not be valid UTF-8; replace what is not rather
    // than fail on it. The writer leaves DEL, C1 and the separators and
    // bidirectional controls as they are: escape those too, so that no line
    // can drive a terminal.
    return platform::VisibleText::jsonEscaped(JsonText::compact(line));
}
