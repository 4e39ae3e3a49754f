#include "TerminalText.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>

namespace {

// One decoded UTF-8 sequence; codePoint is absent for a byte that starts no
// valid sequence (length 1 then).
struct Sequence {
    std::optional<char32_t> codePoint;
    std::size_t length;
};

Sequence decodeAt(std::string_view text, std::size_t i)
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

// Characters that move the cursor, end a line or reorder what follows.
bool isControl(char32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || c == 0x061C || c == 0x200E ||
           c == 0x200F || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

std::string visibleEscape(char32_t c)
{
    switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
    }
    const auto value = static_cast<unsigned>(c);
    return c < 0x80 ? fmt::format("\\x{:02x}", value) : fmt::format("\\u{:04x}", value);
}

}  // namespace

std::string TerminalText::escaped(std::string_view text)
{
    return escapedWithin(text, std::string::npos);
}

std::string TerminalText::escapedWithin(std::string_view text, std::size_t maxColumns)
{
    maxColumns = std::max<std::size_t>(maxColumns, 1);
    std::string out;
    std::size_t columns = 0;
    // Where the text is cut when it turns out too wide: room for the "~".
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = decodeAt(text, i);
        std::string piece;
        if (!sequence.codePoint) {
            piece = fmt::format("\\x{:02x}", static_cast<unsigned>(static_cast<unsigned char>(text[i])));
        } else if (*sequence.codePoint == '\\') {
            piece = "\\\\";
        } else if (isControl(*sequence.codePoint)) {
            piece = visibleEscape(*sequence.codePoint);
        } else {
            piece = std::string(text.substr(i, sequence.length));
        }
        // An escape is ASCII, a column per byte; anything else is one code point.
        const bool kept = sequence.codePoint && piece.size() == sequence.length;
        const std::size_t width = kept ? 1 : piece.size();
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

std::string TerminalText::jsonEscaped(std::string_view json)
{
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size();) {
        const auto sequence = decodeAt(json, i);
        if (sequence.codePoint && *sequence.codePoint >= 0x7F && isControl(*sequence.codePoint)) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned>(*sequence.codePoint));
        } else {
            out += json.substr(i, sequence.length);
        }
        i += sequence.length;
    }
    return out;
}

std::string TerminalText::number(double value, int decimals, std::size_t width)
{
    auto text = fmt::format("{:.{}f}", value, decimals);
    if (text.size() <= width || !std::isfinite(value)) {
        return text;
    }
    return fmt::format("{:.0e}", value);
}

std::string TerminalText::integer(std::int64_t value, std::size_t width)
{
    auto text = fmt::format("{}", value);
    if (text.size() <= width || width < 2) {
        return text;
    }
    return value > 0 ? ">" + std::string(width - 1, '9') : "<-" + std::string(width - 2, '9');
}

std::size_t TerminalText::screenRows(std::size_t fallback)
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
        return fallback;
    }
    return size.ws_row;
}
