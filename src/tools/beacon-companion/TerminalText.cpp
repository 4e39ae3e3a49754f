/*
 * Rewrites text, numbers and times into forms that fit a terminal column. Both escaping functions
 * walk their input one decoded sequence at a time and move on by that sequence's length, so a
 * multi-byte character is copied whole or replaced whole. The functions share no state, and what
 * cannot be shown in its normal form gets a shorter form or a fallback.
 */
#include "TerminalText.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

#include "core/VisibleText.h"

using platform::VisibleText;

std::string TerminalText::escaped(std::string_view text)
{
    return escapedWithin(text, std::string::npos);
}

std::string TerminalText::escapedWithin(std::string_view text, std::size_t maxColumns)
{
    // A bound of 0 would make maxColumns - 1 below wrap round to a huge number and switch the cut
    // off.
    maxColumns = std::max<std::size_t>(maxColumns, 1);
    std::string out;
    std::size_t columns = 0;
    // Where the text is cut when it turns out too wide: room for the "~".
    std::size_t cut = std::string::npos;
    for (std::size_t i = 0; i < text.size();) {
        const auto sequence = VisibleText::decodeAt(text, i);
        std::string piece;
        if (!sequence.codePoint) {
            VisibleText::appendByte(piece, static_cast<unsigned char>(text[i]));
        } else if (*sequence.codePoint == '\\') {
            piece = "\\\\";
        } else if (VisibleText::isControl(*sequence.codePoint)) {
            VisibleText::appendEscape(piece, *sequence.codePoint);
        } else {
            piece = std::string(text.substr(i, sequence.length));
        }
        // An escape is ASCII, a column per byte; anything else is one code point.
        const bool kept = sequence.codePoint && piece.size() == sequence.length;
        const std::size_t width = kept ? 1 : piece.size();
        // The cut is remembered but applied only when the text really overflows. With maxColumns
        // 5, "abcdef" sets cut to 4 at the "e" and becomes "abcd~" at the "f", while "abcde" also
        // sets it but is returned whole.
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
        const auto sequence = VisibleText::decodeAt(json, i);
        // JSON allows no raw C0 character inside a string, so one found here is whitespace between
        // tokens and has to stay.
        if (sequence.codePoint && *sequence.codePoint >= 0x7F && VisibleText::isControl(*sequence.codePoint)) {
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
    // Infinity and NaN have no shorter exponent form. 12345.678 with one decimal is "12345.7", too
    // wide for 6 columns, and becomes "1e+04".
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
    // Zero never gets here, as its one digit fits. In 5 columns 123456 becomes ">9999"; in 4
    // columns -12345 becomes "<-99".
    const std::string_view sign = value > 0 ? ">" : "<-";
    return fmt::format("{}{}", sign, std::string(width - sign.size(), '9'));
}

std::string TerminalText::clockTime(double secondsSince1970)
{
    // Beyond this a time_t conversion is undefined, and no clock reads it.
    if (!std::isfinite(secondsSince1970) || std::fabs(secondsSince1970) > 1e15) {
        return "--:--:--";
    }
    const auto seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return "--:--:--";
    }
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}

std::size_t TerminalText::screenRows(std::size_t fallback)
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
        return fallback;
    }
    return size.ws_row;
}
