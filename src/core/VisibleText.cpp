/*
 * Walks text one UTF-8 sequence at a time and rewrites what a log or terminal would act on instead
 * of show. Both escaping loops step by the length decodeAt reports, which is at least 1, so
 * malformed input still moves them forward. escapedWithin does the work for escaped too, while
 * jsonEscaped changes only characters that JSON may carry raw inside a string.
 */
#include "core/VisibleText.h"

#include <algorithm>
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
    // Checked before the loop below, so that no continuation byte is read past the end of the
    // text.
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
    // The minimum rejects overlong forms: C0 AF decodes to 0x2F, below the 0x80 that two bytes
    // must reach, so each of its bytes is then reported on its own.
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
        // Four digits hold every character isControl accepts, the highest being 0x2069.
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", value);
    }
}

void VisibleText::appendByte(std::string& out, unsigned char byte)
{
    fmt::format_to(std::back_inserter(out), "\\x{:02x}", static_cast<unsigned>(byte));
}

std::string VisibleText::escaped(std::string_view text)
{
    return escapedWithin(text, std::string::npos);
}

std::string VisibleText::escapedWithin(std::string_view text, std::size_t maxColumns)
{
    // At least one column, so that maxColumns - 1 below cannot wrap around and the "~" has a
    // place.
    maxColumns = std::max<std::size_t>(maxColumns, 1);
    std::string out;
    std::size_t columns = 0;
    // Where the text is cut when it turns out too wide: room for the "~".
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = decodeAt(text, i);
        std::string piece;
        if (!sequence.codePoint) {
            appendByte(piece, static_cast<unsigned char>(text[i]));
        } else if (*sequence.codePoint == '\\') {
            piece = "\\\\";
        } else if (isControl(*sequence.codePoint)) {
            appendEscape(piece, *sequence.codePoint);
        } else {
            piece = std::string(text.substr(i, sequence.length));
        }
        // An escape is ASCII, a column per byte; anything else is one code point.
        const bool kept = sequence.codePoint && piece.size() == sequence.length;
        const std::size_t width = kept ? 1 : piece.size();
        // Remembers the last length that leaves a column for "~" without cutting yet, as the text
        // may still fit exactly. With maxColumns 3, "abcd" sets cut to 2 at "c" and overflows at
        // "d", giving "ab~", while "abc" comes back whole.
        if (cut == std::string::npos && columns + width > maxColumns - 1) {
            cut = out.size();
        }
        out += piece;
        columns += width;
        if (columns > maxColumns) {
            out.resize(cut);
            return out + "~";
        }
        i += sequence.length;
    }
    return out;
}

std::string VisibleText::jsonEscaped(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        const auto sequence = decodeAt(json, i);
        // Code points below 0x20 stay as they are: valid JSON has them raw only as whitespace
        // between tokens, where an escape would break the text. From 0x7F up they can stand only
        // inside strings, where the escape denotes the same character.
        if (sequence.codePoint && *sequence.codePoint >= 0x7F && isControl(*sequence.codePoint)) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(*sequence.codePoint));
        } else {
            out += json.substr(i, sequence.length);
        }
        i += sequence.length;
    }
    return out;
}

}  // namespace platform
