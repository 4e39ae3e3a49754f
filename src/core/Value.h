#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace platform {

class Value;
using Dictionary = std::map<std::string, Value>;
using List = std::vector<Value>;
using Bytes = std::vector<std::uint8_t>;

// A value held in a platform dictionary: notification userInfo (text,
// integer, double, boolean, dictionary, list) and advertisement data (bytes).
// Receivers test the kind before they use a value.
class Value {
public:
    using Storage = std::variant<bool, std::int64_t, double, std::string, Bytes, List, Dictionary>;

    Value(bool v) : v_(v) {}
    Value(int v) : v_(static_cast<std::int64_t>(v)) {}
    Value(std::int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(const char* v) : v_(std::string(v)) {}
    Value(std::string v) : v_(std::move(v)) {}
    Value(Bytes v) : v_(std::move(v)) {}
    Value(List v) : v_(std::move(v)) {}
    Value(Dictionary v) : v_(std::move(v)) {}

    template <typename T>
    bool is() const
    {
        return std::holds_alternative<T>(v_);
    }
    template <typename T>
    const T* get() const
    {
        return std::get_if<T>(&v_);
    }
    const Storage& storage() const { return v_; }

    bool operator==(const Value& other) const { return v_ == other.v_; }

    // A readable, multi-line form in the style of a property list.
    std::string description(int indent = 0) const;

private:
    Storage v_;
};

std::string describe(const Dictionary& dictionary, int indent = 0);

}  // namespace platform
