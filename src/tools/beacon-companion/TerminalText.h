#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Text from the bus made safe to show: nothing in it can start a line of its
// own or drive a terminal, and numbers keep to their column.
class TerminalText {
public:
    TerminalText() = delete;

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

    // The number with the given decimals when that fits the width, otherwise
    // in exponent form ("1e+308"); never wider than the width unless the
    // width is under 7.
    static std::string number(double value, int decimals, std::size_t width);
    // The integer, or ">9999" / "<-999" when it does not fit the width.
    static std::string integer(std::int64_t value, std::size_t width);

    // Local time of day, "HH:MM:SS", of a time in seconds since 1970.
    static std::string clockTime(double secondsSince1970);

    // Rows of the terminal on standard output; fallback when it has none.
    static std::size_t screenRows(std::size_t fallback);
};
