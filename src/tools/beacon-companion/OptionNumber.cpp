/*
 * Reads a whole string as one bounded number, or gives none.
 */
#include "tools/beacon-companion/OptionNumber.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

std::optional<double> OptionNumber::parse(const std::string& text, double min, double max, bool minExclusive)
{
    // strtod reports overflow through errno but does not clear it, so an old error would reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    const bool aboveMin = minExclusive ? value > min : value >= min;
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) || !aboveMin ||
        value > max) {
        return std::nullopt;
    }
    return value;
}
