#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Numbers and times as the watch's screen shows them: each keeps to its column.
class TerminalText {
public:
    TerminalText() = delete;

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
