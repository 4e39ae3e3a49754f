#pragma once

#include <optional>
#include <string>
#include <string_view>

// A line as the log writes it on standard error,
// "YYYY-MM-DD HH:MM:SS.mmm <program>[<pid>:<tid>] <text>", taken apart.
struct StampedLine {
    std::string stamp;
    std::string pid;
    std::string tid;
    std::string text;

    static std::optional<StampedLine> parse(std::string_view line, std::string_view program);
};
