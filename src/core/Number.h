#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace platform {

// A boxed number as the Bluetooth stack and the beacon record carry it: a
// signed or unsigned integer, or a double (which may be NaN). Compared by
// value across kinds; printed in decimal.
class Number {
public:
    static Number numberWithLongLong(std::int64_t value) { return Number(value); }
    static Number numberWithUnsignedLongLong(std::uint64_t value) { return Number(value); }
    static Number numberWithUnsignedShort(std::uint16_t value) { return Number(static_cast<std::uint64_t>(value)); }
    static Number numberWithShort(std::int16_t value) { return Number(static_cast<std::int64_t>(value)); }
    static Number numberWithInt(std::int32_t value) { return Number(static_cast<std::int64_t>(value)); }
    static Number numberWithDouble(double value) { return Number(value); }

    bool isInteger() const { return !std::holds_alternative<double>(value_); }
    bool isUnsigned() const { return std::holds_alternative<std::uint64_t>(value_); }
    double doubleValue() const;
    // Truncating conversions, as a C cast of the held value would give.
    std::int64_t longLongValue() const;
    std::uint64_t unsignedLongLongValue() const;
    std::int32_t intValue() const { return static_cast<std::int32_t>(longLongValue()); }
    std::uint16_t unsignedShortValue() const { return static_cast<std::uint16_t>(unsignedLongLongValue()); }

    // Numeric comparison: negative, zero or positive. NaN compares equal to
    // nothing but itself is ordered after every number.
    int compare(const Number& other) const;
    bool isEqualToNumber(const Number& other) const { return compare(other) == 0; }
    bool operator==(const Number& other) const { return isEqualToNumber(other); }

    std::string description() const;

private:
    explicit Number(std::int64_t v) : value_(v) {}
    explicit Number(std::uint64_t v) : value_(v) {}
    explicit Number(double v) : value_(v) {}

    std::variant<std::int64_t, std::uint64_t, double> value_;
};

}  // namespace platform
