#include "core/VisibleText.h"

#include <iterator>

#include <fmt/format.h>

namespace platform {

VisibleText::Sequence VisibleText::decodeAt(std::string_view text, std::size_t i)
{
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80U) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t minimum = 0;
    if ((lead & 0xE0U) == 0xC0U) {
        length = 2, codePoint = lead & 0x1FU, minimum = 0x80;
    } else if ((lead & 0xF0U) == 0xE0U) {
        length = 3, codePoint = lead & 0x0FU, minimum = 0x800;
    } else if ((lead & 0xF8U) == 0xF0U) {
        length = 4, codePoint = lead & 0x07U, minimum = 0x10000;
    } else {
        return {std::nullopt, 1};
    }
    if (i + length > text.size()) {
        return {std::nullopt, 1};
    }
    for (std::size_t k = 1; k < length; ++k) {
        const auto c = static_cast<unsigned char>(text[i + k]);
        if ((c & 0xC0U) != 0x80U) {
            return {std::nullopt, 1};
        }
        codePoint = (codePoint << 6) | (c & 0x3FU);
    }
    if (codePoint < minimum || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
        return {std::nullopt, 1};
    }
    return {codePoint, length};
}

bool VisibleText::isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void VisibleText::appendEscape(std::string& out, char32_t c)
{
    switch (c) {
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
    }
    const auto value = static_cast<unsigned>(c);
    if (c < 0x80) {
        fmt::format_to(std::back_inserter(out), "\\x{:02x}", value);
    } else {
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", value);
    }
}

void VisibleText::appendByte(std::string& out, unsigned char byte)
{
    fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(byte));
}

}  // namespace platform
