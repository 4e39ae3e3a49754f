#include "message/JsonText.h"

#include <cmath>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace {

// Scans bracket nesting outside string literals. Cheap compared with parsing,
// and independent of whether the rest of the text is valid.
bool nestsDeeperThan(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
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
            if (++depth > limit) {
                return true;
            }
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return false;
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
    if (nestsDeeperThan(text, kMaxNestingDepth)) {
        return fmt::format("nesting deeper than {} levels", kMaxNestingDepth);
    }
    try {
        return JsonValue::parse(text);
    } catch (const JsonValue::exception& error) {
        return std::string(error.what());
    }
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
