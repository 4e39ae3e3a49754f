#include "message/JsonText.h"

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "message/JsonReader.h"

namespace {

// Scans bracket nesting outside string literals, cheaply and whatever the
// rest of the text holds. Also refuses NUL bytes: JSON text never contains
// them, and the parser would take the first one as the end of the input and
// accept whatever came before it.
std::optional<std::string> textProblem(std::string_view text, std::size_t depthLimit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (c == '\0') {
            return std::string("the text holds a NUL byte");
        }
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > depthLimit) {
                return fmt::format("nesting deeper than {} levels", depthLimit);
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

bool holdsOnlyJson(const JsonValue& value)
{
    if (value.is_binary() || value.is_discarded()) {
        return false;
    }
    return !value.is_number_float() || std::isfinite(value.get<double>());
}

}  // namespace

JsonText::ParseResult JsonText::parse(std::string_view text)
{
    if (auto problem = textProblem(text, kMaxNestingDepth)) {
        return std::move(*problem);
    }
    JsonReader reader;
    try {
        if (!JsonValue::sax_parse(text, &reader)) {
            return reader.error();
        }
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
    if (auto value = reader.takeValue()) {
        return std::move(*value);
    }
    return reader.error();
}

std::string JsonText::pretty(const JsonValue& value)
{
    return value.dump(2, ' ', false, JsonValue::error_handler_t::replace);
}

std::string JsonText::compact(const JsonValue& value)
{
    return value.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

bool JsonText::isWritableContainer(const JsonValue& value)
{
    if (!value.is_structured()) {
        return false;
    }
    // Walked with an explicit stack so a deep value cannot exhaust the call stack.
    std::vector<const JsonValue*> pending{&value};
    while (!pending.empty()) {
        const JsonValue* current = pending.back();
        pending.pop_back();
        if (!holdsOnlyJson(*current)) {
            return false;
        }
        if (current->is_structured()) {
            for (const auto& child : *current) {
                pending.push_back(&child);
            }
        }
    }
    return true;
}
