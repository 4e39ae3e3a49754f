#include "core/LogText.h"

#include <algorithm>

#include "core/VisibleText.h"

namespace platform {

namespace {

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

std::string LogText::escaped(std::string_view text, bool keepLineBreaks)
{
    std::string out;
    appendEscaped(out, text, keepLineBreaks);
    return out;
}

}  // namespace platform
