/*
 * Formats numbers and times for narrow screen columns and reads the terminal's height. Values that
 * do not fit are shortened to a form that still shows their sign and rough size, and unusable
 * times become dashes.
 */
#include "companion/watch/TerminalText.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include <fmt/format.h>

std::string TerminalText::number(double value, int decimals, std::size_t width)
{
    auto text = fmt::format("{:.{}f}", value, decimals);
    if (text.size() <= width || !std::isfinite(value)) {
        return text;
    }
    // With two decimals and width 8, 12345678.9 would take 11 characters and becomes "1e+07".
    return fmt::format("{:.0e}", value);
}

std::string TerminalText::integer(std::int64_t value, std::size_t width)
{
    auto text = fmt::format("{}", value);
    // Below width 2 the two-character "<-" would make the unsigned subtraction below wrap around.
    if (text.size() <= width || width < 2) {
        return text;
    }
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
    // The query fails when output is a pipe, and zero rows means the size is not known.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
        return fallback;
    }
    return size.ws_row;
}
