#include "core/LogText.h"

#include <algorithm>
#include <cstdint>

namespace platform {

namespace {

bool needsCare(unsigned char c)
{
    return c < 0x20 || c >= 0x7F;
}

// The code point starting at text[0] and its length, or length 0 when the
// bytes there are not well-formed UTF-8.
struct Decoded {
    char32_t codePoint;
    std::size_t length;
};

Decoded decode(std::string_view text)
{
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    std::size_t length = 0;
    char32_t codePoint = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1FU;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0FU;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07U;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return {0, 0};
    }
    if (text.size() < length) {
        return {0, 0};
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return {0, 0};
        }
        codePoint = (codePoint << 6) | (next & 0x3FU);
    }
    return {codePoint, length};
}

// C1 controls, the line and paragraph separators, and the marks, embeddings,
// overrides and isolates that reorder what a terminal shows.
bool isHostileCodePoint(char32_t c)
{
    return (c >= 0x80 && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

void appendControl(std::string& out, unsigned char c)
{
    switch (c) {
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default: out += fmt::format("\\x{:02x}", c);
    }
}

}  // namespace

void LogText::appendEscaped(std::string& out, std::string_view text, bool keepLineBreaks)
{
    if (std::none_of(text.begin(), text.end(), [](char c) { return needsCare(static_cast<unsigned char>(c)); })) {
        out += text;
        return;
    }
    out.reserve(out.size() + text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needsCare(c) || (c == '\n' && keepLineBreaks)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        if (c < 0x80) {
            appendControl(out, c);
            ++i;
            continue;
        }
        const Decoded decoded = decode(text.substr(i));
        if (decoded.length == 0) {
            out += fmt::format("\\x{:02x}", c);
            ++i;
        } else if (isHostileCodePoint(decoded.codePoint)) {
            out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(decoded.codePoint));
            i += decoded.length;
        } else {
            out += text.substr(i, decoded.length);
            i += decoded.length;
        }
    }
}

std::string LogText::escaped(std::string_view text, bool keepLineBreaks)
{
    std::string out;
    appendEscaped(out, text, keepLineBreaks);
    return out;
}

}  // namespace platform
