/*
 * Takes a log line apart from left to right: the fixed-width stamp is checked against a shape,
 * then a view of the rest gets shorter with each piece that matches. The first mismatch ends the
 * parse with nullopt, so a caller gets a whole StampedLine or none.
 */
#include "support/StampedLine.h"

#include <cctype>

namespace {

bool isDigit(char c)
{
    // std::isdigit is undefined for negative values other than EOF, and a plain char may be
    // negative, hence the cast.
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// The digits at the front of text, taken off it.
std::string takeNumber(std::string_view& text)
{
    std::size_t n = 0;
    while (n < text.size() && isDigit(text[n])) {
        ++n;
    }
    std::string number(text.substr(0, n));
    text.remove_prefix(n);
    return number;
}

bool take(std::string_view& text, std::string_view expected)
{
    if (!text.starts_with(expected)) {
        return false;
    }
    text.remove_prefix(expected.size());
    return true;
}

}  // namespace

std::optional<StampedLine> StampedLine::parse(std::string_view line, std::string_view program)
{
    constexpr std::string_view shape = "0000-00-00 00:00:00.000";
    if (line.size() < shape.size()) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < shape.size(); ++i) {
        // A '0' in shape accepts any digit; the other characters must match exactly.
        if (shape[i] == '0' ? !isDigit(line[i]) : line[i] != shape[i]) {
            return std::nullopt;
        }
    }
    StampedLine parsed;
    parsed.stamp = line.substr(0, shape.size());
    std::string_view rest = line.substr(shape.size());
    if (!take(rest, " ") || !take(rest, program) || !take(rest, "[")) {
        return std::nullopt;
    }
    parsed.pid = takeNumber(rest);
    if (parsed.pid.empty() || !take(rest, ":")) {
        return std::nullopt;
    }
    parsed.tid = takeNumber(rest);
    if (parsed.tid.empty() || !take(rest, "] ")) {
        return std::nullopt;
    }
    parsed.text = rest;
    return parsed;
}
