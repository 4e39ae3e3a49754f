#pragma once

#include <optional>
#include <string>

// A number given on the command line: the whole text, finite, within
// (min, max] when minExclusive, else [min, max].
class OptionNumber {
public:
    OptionNumber() = delete;

    static std::optional<double> parse(const std::string& text, double min, double max, bool minExclusive);
};
