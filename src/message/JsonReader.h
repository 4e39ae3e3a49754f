#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "message/JsonValue.h"

// Builds a JsonValue from the events of the JSON parser in time linear in the
// text's length, whatever its shape. The parser's own builder looks up every
// key of an insertion-ordered object by walking the members read so far, so
// an object with n members costs n² comparisons: a 1 MB text of 100,000 keys
// took half a minute. Here each open object keeps a hash index from key to
// member while it is read; a repeated key keeps its first position and takes
// the last value, as the parser's own builder does.
//
// Used through JsonText::parse; the member names are the parser's event
// interface (nlohmann::json_sax).
class JsonReader {
public:
    bool null();
    bool boolean(bool value);
    bool number_integer(JsonValue::number_integer_t value);
    bool number_unsigned(JsonValue::number_unsigned_t value);
    bool number_float(JsonValue::number_float_t value, const JsonValue::string_t& text);
    bool string(JsonValue::string_t& value);
    bool binary(JsonValue::binary_t& value);
    bool start_object(std::size_t elements);
    bool key(JsonValue::string_t& value);
    bool end_object();
    bool start_array(std::size_t elements);
    bool end_array();
    bool parse_error(std::size_t position, const std::string& lastToken, const nlohmann::detail::exception& error);

    // The value read; none after a parse error.
    std::optional<JsonValue> takeValue() { return std::move(root_); }
    // The parser's description of the first error.
    const std::string& error() const { return error_; }

private:
    // An object or array being read, with what reading its members needs.
    struct Open {
        JsonValue value;
        std::unordered_map<std::string, std::size_t> memberPositions;
        std::string key;
    };

    bool add(JsonValue value);
    bool open(JsonValue container);
    bool close();

    std::vector<Open> open_;
    std::optional<JsonValue> root_;
    std::string error_;
};
