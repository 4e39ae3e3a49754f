#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "message/JsonValue.h"

// Reading and writing of JSON text shared by the message operations. Nothing
// here throws or logs: the callers decide what a failure means to them.
class JsonText {
public:
    // Deeper input is refused before it is parsed. Copying, comparing or
    // writing a value recurses once per level, so an unbounded depth taken
    // from a peer could exhaust the stack of whoever handles the value next.
    static constexpr std::size_t kMaxNestingDepth = 512;

    // The parsed value, or the description of why the text was refused.
    using ParseResult = std::variant<JsonValue, std::string>;
    static ParseResult parse(std::string_view text);

    // UTF-8 text; bytes of strings that are not valid UTF-8 are written as
    // U+FFFD, and a non-finite number is written as null.
    static std::string pretty(const JsonValue& value);
    static std::string compact(const JsonValue& value);

    // True when the value is an object or array and holds only what JSON can
    // express exactly: no non-finite numbers, no binary values.
    static bool isWritableContainer(const JsonValue& value);
};
