#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Text from outside shown where a reader could be misled by it (the log, a
// terminal): what could start a line of its own, drive a terminal or reorder
// what follows is written in a visible escaped form, and so is a byte that is
// not UTF-8.
class VisibleText {
public:
    VisibleText() = delete;

    // One UTF-8 sequence; codePoint is absent, with length 1, for a byte that
    // starts no well-formed sequence (overlong, surrogate, above U+10FFFF, or
    // cut short).
    struct Sequence {
        std::optional<char32_t> codePoint;
        std::size_t length;
    };
    static Sequence decodeAt(std::string_view text, std::size_t i);

    // C0 controls, DEL, C1 controls, the line and paragraph separators, and
    // the marks, embeddings, overrides and isolates that reorder what a
    // terminal shows.
    static bool isControl(char32_t c);

    // "\n", "\r", "\t", "\xHH" for the other characters below 0x80,
    // "\uHHHH" above.
    static void appendEscape(std::string& out, char32_t c);
    // "\xHH", for a byte that starts no sequence.
    static void appendByte(std::string& out, unsigned char byte);
};

}  // namespace platform
