#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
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
// A value longer than kMaxShownBytes is cut there, at a character boundary,
// and a marker says how much was left out, so that no one value can make a
// line of any size.
struct LogText {
    static constexpr std::size_t kMaxShownBytes = 16 * 1024;

    std::string_view text;
    bool keepsLineBreaks = false;

    // What of text is written: all of it, or its first kMaxShownBytes ending
    // on a whole UTF-8 character.
    static std::string_view shownPart(std::string_view text);
    // " … (1,234 more bytes left out)"
    static std::string cutMarker(std::size_t leftOut);
    // 9980 as "9,980".
    static std::string grouped(std::uint64_t number);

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
        const auto shown = platform::LogText::shownPart(value.text);
        auto out = context.out();
        if (!platform::LogText::needsEscaping(shown)) {
            out = std::copy(shown.begin(), shown.end(), out);
        } else {
            std::string escaped;
            platform::LogText::appendEscaped(escaped, shown, value.keepsLineBreaks);
            out = std::copy(escaped.begin(), escaped.end(), out);
        }
        if (shown.size() == value.text.size()) {
            return out;
        }
        const auto marker = platform::LogText::cutMarker(value.text.size() - shown.size());
        return std::copy(marker.begin(), marker.end(), out);
    }
};
