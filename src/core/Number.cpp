/*
 * Converts, compares and prints whichever kind of number the variant holds. Two integers are
 * compared as integers, because doubles cannot tell neighbours beyond 2^53 apart; if either side
 * is a double, both are compared as doubles.
 */
#include "core/Number.h"

#include <cmath>

#include <fmt/format.h>

namespace platform {

double Number::doubleValue() const
{
    return std::visit([](auto v) { return static_cast<double>(v); }, value_);
}

std::int64_t Number::longLongValue() const
{
    if (const auto* d = std::get_if<double>(&value_)) {
        // Casting a double that does not fit is undefined in C++, so NaN, infinities and
        // magnitudes from 9.2e18 up, just short of 2^63, give 0.
        if (!std::isfinite(*d) || *d >= 9.2e18 || *d <= -9.2e18) {
            return 0;
        }
        return static_cast<std::int64_t>(*d);
    }
    return std::visit([](auto v) { return static_cast<std::int64_t>(v); }, value_);
}

std::uint64_t Number::unsignedLongLongValue() const
{
    // Going through the signed conversion makes a negative double wrap: -1.0 becomes
    // 18446744073709551615.
    if (std::holds_alternative<double>(value_)) {
        return static_cast<std::uint64_t>(longLongValue());
    }
    return std::visit([](auto v) { return static_cast<std::uint64_t>(v); }, value_);
}

int Number::compare(const Number& other) const
{
    if (isInteger() && other.isInteger()) {
        const bool negA = !isUnsigned() && std::get<std::int64_t>(value_) < 0;
        const bool negB = !other.isUnsigned() && std::get<std::int64_t>(other.value_) < 0;
        // Differing signs settle it before any cast: as an unsigned value, -1 would come out above
        // 5.
        if (negA != negB) {
            return negA ? -1 : 1;
        }
        if (negA) {
            auto a = std::get<std::int64_t>(value_);
            auto b = std::get<std::int64_t>(other.value_);
            return a < b ? -1 : (a > b ? 1 : 0);
        }
        auto a = unsignedLongLongValue();
        auto b = other.unsignedLongLongValue();
        return a < b ? -1 : (a > b ? 1 : 0);
    }
    const double a = doubleValue();
    const double b = other.doubleValue();
    // Comparisons with NaN are all false, so without this branch NaN would come out equal to every
    // number.
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) == std::isnan(b) ? 0 : (std::isnan(a) ? 1 : -1);
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

std::string Number::description() const
{
    return std::visit([](auto v) { return fmt::format("{}", v); }, value_);
}

}  // namespace platform
