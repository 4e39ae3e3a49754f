#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "core/Value.h"
#include "message/JsonDataType.h"
#include "message/JsonValue.h"

// One notification from the scanner as the companion reads it: the text
// stored under the channel's own name, its kind, and for beacon information
// the payload parsed out of "json_data". Anything malformed reads as an
// unrecognised message; nothing here throws on bad input. A text over the
// bound both sides share is not read at all: only its size is kept.
class ReceivedMessage {
public:
    static ReceivedMessage fromNotification(const std::string& name, const std::optional<platform::Dictionary>& userInfo);

    const std::string& channel() const { return channel_; }
    JsonDataType type() const { return type_; }
    const std::optional<std::string>& text() const { return text_; }
    // The size of a text dropped unread for its length; none otherwise.
    const std::optional<std::size_t>& droppedTextBytes() const { return droppedTextBytes_; }
    // One line saying what was dropped; none when nothing was.
    std::optional<std::string> dropNote() const;
    // A list of beacon dictionaries or a single one; none unless this is
    // beacon information whose payload text holds an array or an object.
    const std::optional<JsonValue>& beaconPayload() const { return beaconPayload_; }

    // Compact JSON: {"channel", "type", and "json_type" with "json_data" (the
    // parsed payload for beacon information) or, when unrecognised, "text"}.
    std::string toJsonLine() const;

private:
    void classify();
    void readBeaconPayload();

    std::string channel_;
    std::optional<std::string> text_;
    std::optional<std::size_t> droppedTextBytes_;
    JsonDataType type_ = JsonDataTypeUnknown;
    std::optional<JsonValue> envelope_;
    std::optional<JsonValue> beaconPayload_;
};
