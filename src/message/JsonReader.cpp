/*
 * Assembles a JSON tree from parser events using a stack of open containers. Scalars go straight
 * to add(), while a container is pushed by open() and reaches add() only when close() pops it
 * complete. add() puts a value into the innermost open container, or makes it the root when none
 * is open.
 */
#include "message/JsonReader.h"

#include <utility>

bool JsonReader::null()
{
    return add(JsonValue(nullptr));
}

bool JsonReader::boolean(bool value)
{
    return add(JsonValue(value));
}

bool JsonReader::number_integer(JsonValue::number_integer_t value)
{
    return add(JsonValue(value));
}

bool JsonReader::number_unsigned(JsonValue::number_unsigned_t value)
{
    return add(JsonValue(value));
}

bool JsonReader::number_float(JsonValue::number_float_t value, const JsonValue::string_t&)
{
    return add(JsonValue(value));
}

bool JsonReader::string(JsonValue::string_t& value)
{
    return add(JsonValue(std::move(value)));
}

bool JsonReader::binary(JsonValue::binary_t& value)
{
    return add(JsonValue(std::move(value)));
}

bool JsonReader::start_object(std::size_t)
{
    return open(JsonValue::object());
}

bool JsonReader::key(JsonValue::string_t& value)
{
    // Kept until the member's value arrives, which for a nested container is after its end.
    open_.back().key = std::move(value);
    return true;
}

bool JsonReader::end_object()
{
    return close();
}

bool JsonReader::start_array(std::size_t)
{
    return open(JsonValue::array());
}

bool JsonReader::end_array()
{
    return close();
}

bool JsonReader::parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error)
{
    error_ = error.what();
    // In "[1] 2" the root is already set when the error comes, so it must be dropped.
    root_.reset();
    return false;
}

bool JsonReader::open(JsonValue container)
{
    open_.push_back(Open{std::move(container), {}, {}});
    return true;
}

bool JsonReader::close()
{
    // Popping first makes the enclosing container the top of the stack that add() works on.
    JsonValue value = std::move(open_.back().value);
    open_.pop_back();
    return add(std::move(value));
}

bool JsonReader::add(JsonValue value)
{
    if (open_.empty()) {
        root_ = std::move(value);
        return true;
    }
    Open& parent = open_.back();
    if (parent.value.is_array()) {
        parent.value.get_ref<JsonValue::array_t&>().push_back(std::move(value));
        return true;
    }
    // The members themselves, appended without the object's own lookup.
    auto& members = static_cast<JsonValue::object_t::Container&>(parent.value.get_ref<JsonValue::object_t&>());
    // For {"a":1,"b":2,"a":3}, the second "a" finds position 0 and overwrites 1 with 3.
    const auto [position, isNew] = parent.memberPositions.try_emplace(std::move(parent.key), members.size());
    if (isNew) {
        members.emplace_back(position->first, std::move(value));
    } else {
        members[position->second].second = std::move(value);
    }
    return true;
}
