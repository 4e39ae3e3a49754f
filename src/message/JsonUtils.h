#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "message/JsonValue.h"

// Conversions between JSON values and JSON text. Stateless: every member is
// static and may run on any thread.
class JsonUtils {
public:
    JsonUtils() = delete;

    // Pretty-printed UTF-8 text of any value.
    static std::optional<std::string> dictionaryToJsonString(const JsonValue& value);
    // Any JSON value at top level, a bare number or string included; logs
    // the parser's complaint when the text does not parse.
    static std::optional<JsonValue> dictionaryFromJsonString(const std::optional<std::string>& text);
    // As dictionaryFromJsonString, from UTF-8 bytes and without a log line.
    static std::optional<JsonValue> dictionaryFromJsonData(const std::vector<std::uint8_t>& data);
    // Compact UTF-8 text of an object or array; none when the value holds
    // something JSON cannot express.
    static std::optional<std::string> JSONStringFromParameters(const JsonValue& value);
};
