#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace platform {

// A value written into a log line, made harmless on the way: whatever could
// start a line of its own or drive a terminal (C0 controls, DEL, C1 controls,
// the line and paragraph separators, bidirectional overrides and isolates,
// bytes that are not UTF-8) is written in a visible escaped form ("\n",
// "\x1b", "\u202e"). Text that is ours and spans lines by design (pretty
// JSON, descriptions) keeps its line breaks and is otherwise escaped alike.
struct LogText {
    std::string_view text;
    bool keepsLineBreaks = false;

    // False for plain printable ASCII, which is written as it is.
    static bool needsEscaping(std::string_view text);
    static void appendEscaped(std::string& out, std::string_view text, bool keepLineBreaks);
    static std::string escaped(std::string_view text, bool keepLineBreaks = false);
};

}  // namespace platform

template <>
struct fmt::formatter<platform::LogText> {
    constexpr auto parse(fmt::format_parse_context& context) { return context.begin(); }

    auto format(const platform::LogText& value, fmt::format_context& context) const
    {
        if (!platform::LogText::needsEscaping(value.text)) {
            return std::copy(value.text.begin(), value.text.end(), context.out());
        }
        std::string out;
        platform::LogText::appendEscaped(out, value.text, value.keepsLineBreaks);
        return std::copy(out.begin(), out.end(), context.out());
    }
};
