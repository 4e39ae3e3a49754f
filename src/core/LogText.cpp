/*
 * Cuts and escapes values for log lines. One byte test, needsCare, serves twice: it lets plain
 * ASCII through in one append, and within other text it picks the bytes that have to be decoded as
 * UTF-8 before they can be judged.
 */
#include "core/LogText.h"

#include <algorithm>
#include <string>

#include "core/VisibleText.h"

namespace platform {

namespace {

// Every byte of a multi-byte UTF-8 character is 0x80 or above, so harmless accented text counts
// too until it is decoded.
bool needsCare(unsigned char c)
{
    return c < 0x20 || c >= 0x7F;
}

}  // namespace

bool LogText::needsEscaping(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) { return needsCare(static_cast<unsigned char>(c)); });
}

void LogText::appendEscaped(std::string& out, std::string_view text, bool keepLineBreaks)
{
    if (!needsEscaping(text)) {
        out += text;
        return;
    }
    out.reserve(out.size() + text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!needsCare(c) || (c == '\n' && keepLineBreaks)) {
            out += static_cast<char>(c);
            ++i;
            continue;
        }
        const auto sequence = VisibleText::decodeAt(text, i);
        if (!sequence.codePoint) {
            VisibleText::appendByte(out, c);
        } else if (VisibleText::isControl(*sequence.codePoint)) {
            VisibleText::appendEscape(out, *sequence.codePoint);
        } else {
            out += text.substr(i, sequence.length);
        }
        i += sequence.length;
    }
}

std::string_view LogText::shownPart(std::string_view text)
{
    if (text.size() <= kMaxShownBytes) {
        return text;
    }
    // text[end] is the first byte left out. While it is a continuation byte (10xxxxxx) the cut
    // moves back, three steps at most, as a UTF-8 character has up to four bytes. For a character
    // that starts at 16383, end goes from 16384 to 16383.
    std::size_t end = kMaxShownBytes;
    // Back to the start of the character the bound falls in.
    for (int back = 0; back < 3 && (static_cast<unsigned char>(text[end]) & 0xC0U) == 0x80U; ++back) {
        --end;
    }
    return text.substr(0, end);
}

std::string LogText::cutMarker(std::size_t leftOut)
{
    return " \u2026 (" + grouped(leftOut) + " more bytes left out)";
}

std::string LogText::grouped(std::uint64_t number)
{
    std::string digits = std::to_string(number);
    // Works from the right, so earlier commas do not shift later positions: 1234567 gets one at 4,
    // then at 1. The index is signed because a short number makes it negative.
    for (auto at = static_cast<std::ptrdiff_t>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), 1, ',');
    }
    return digits;
}

std::string LogText::escaped(std::string_view text, bool keepLineBreaks)
{
    std::string out;
    appendEscaped(out, text, keepLineBreaks);
    return out;
}

}  // namespace platform
