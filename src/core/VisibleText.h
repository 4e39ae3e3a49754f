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

    // Control characters (C0, DEL, C1), line and paragraph separators and
    // the bidirectional controls in their visible escaped form ("\n",
    // "\x1b", "\u202e"); a backslash is doubled and a byte that is not UTF-8
    // shows as "\xHH". Everything else is kept as it is.
    static std::string escaped(std::string_view text);
    // As escaped, cut to at most maxColumns code points, with "~" in the
    // last column when something was cut.
    static std::string escapedWithin(std::string_view text, std::size_t maxColumns);
    // A JSON text (valid UTF-8, as written by the JSON writer) with the
    // characters above, which the writer leaves as they are, written as
    // \u escapes; the value it denotes is unchanged.
    static std::string jsonEscaped(std::string_view json);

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
