#include "notify/dbus/DBusValueCodec.h"

#include <cstdint>
#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/Types.h>

namespace platform {

namespace {

constexpr const char* kEntrySignature = "sv";
constexpr const char* kDictionaryContents = "{sv}";

void writeVariant(sdbus::Message& message, const Value& value);

void writeEntries(sdbus::Message& message, const Dictionary& dictionary)
{
    message.openContainer(kDictionaryContents);
    for (const auto& [key, value] : dictionary) {
        message.openDictEntry(kEntrySignature);
        message << key;
        writeVariant(message, value);
        message.closeDictEntry();
    }
    message.closeContainer();
}

template <typename T>
void writeBasic(sdbus::Message& message, const char* signature, const T& value)
{
    message.openVariant(signature);
    message << value;
    message.closeVariant();
}

void writeVariant(sdbus::Message& message, const Value& value)
{
    std::visit(
        [&message](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, bool>) {
                writeBasic(message, "b", v);
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                writeBasic(message, "x", v);
            } else if constexpr (std::is_same_v<T, double>) {
                writeBasic(message, "d", v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                writeBasic(message, "s", v);
            } else if constexpr (std::is_same_v<T, Bytes>) {
                writeBasic(message, "ay", v);
            } else if constexpr (std::is_same_v<T, List>) {
                message.openVariant("av");
                message.openContainer("v");
                for (const auto& element : v) {
                    writeVariant(message, element);
                }
                message.closeContainer();
                message.closeVariant();
            } else {
                static_assert(std::is_same_v<T, Dictionary>);
                message.openVariant("a{sv}");
                writeEntries(message, v);
                message.closeVariant();
            }
        },
        value.storage());
}

template <typename T>
std::int64_t readInteger(sdbus::Message& message)
{
    T value{};
    message >> value;
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            throw DBusValueCodec::UnreadableValue("unsigned integer beyond the int64 range");
        }
    }
    return static_cast<std::int64_t>(value);
}

template <typename T>
T readPlain(sdbus::Message& message)
{
    T value{};
    message >> value;
    return value;
}

Dictionary readEntries(sdbus::Message& message, int depth);
Value readVariant(sdbus::Message& message, int depth);

void checkDepth(int depth)
{
    if (depth > DBusValueCodec::kMaxNestingDepth) {
        throw DBusValueCodec::UnreadableValue(
            fmt::format("values nested deeper than {} levels", DBusValueCodec::kMaxNestingDepth));
    }
}

List readList(sdbus::Message& message, int depth)
{
    checkDepth(depth);
    List list;
    message.enterContainer("v");
    while (!DBusValueCodec::atEnd(message)) {
        list.push_back(readVariant(message, depth));
    }
    message.exitContainer();
    return list;
}

Value readContents(sdbus::Message& message, const std::string& signature, int depth)
{
    if (signature.size() == 1) {
        switch (signature[0]) {
        case 's': return readPlain<std::string>(message);
        case 'b': return readPlain<bool>(message);
        case 'd': return readPlain<double>(message);
        case 'y': return readInteger<std::uint8_t>(message);
        case 'n': return readInteger<std::int16_t>(message);
        case 'q': return readInteger<std::uint16_t>(message);
        case 'i': return readInteger<std::int32_t>(message);
        case 'u': return readInteger<std::uint32_t>(message);
        case 'x': return readInteger<std::int64_t>(message);
        case 't': return readInteger<std::uint64_t>(message);
        default: break;
        }
    }
    if (signature == "ay") {
        return readPlain<Bytes>(message);
    }
    if (signature == "av") {
        return readList(message, depth + 1);
    }
    if (signature == "a{sv}") {
        return readEntries(message, depth + 1);
    }
    throw DBusValueCodec::UnreadableValue(fmt::format("unexpected value type '{}'", signature));
}

Value readVariant(sdbus::Message& message, int depth)
{
    std::string type;
    std::string contents;
    message.peekType(type, contents);
    if (type != "v") {
        throw DBusValueCodec::UnreadableValue(fmt::format("'{}' where a variant was expected", type));
    }
    message.enterVariant(contents);
    Value value = readContents(message, contents, depth);
    message.exitVariant();
    return value;
}

Dictionary readEntries(sdbus::Message& message, int depth)
{
    checkDepth(depth);
    Dictionary dictionary;
    message.enterContainer(kDictionaryContents);
    while (!DBusValueCodec::atEnd(message)) {
        message.enterDictEntry(kEntrySignature);
        auto key = readPlain<std::string>(message);
        auto value = readVariant(message, depth);
        message.exitDictEntry();
        dictionary.insert_or_assign(std::move(key), std::move(value));
    }
    message.exitContainer();
    return dictionary;
}

}  // namespace

void DBusValueCodec::writeDictionary(sdbus::Message& message, const Dictionary& dictionary)
{
    writeEntries(message, dictionary);
}

Dictionary DBusValueCodec::readDictionary(sdbus::Message& message)
{
    return readEntries(message, 0);
}

bool DBusValueCodec::atEnd(const sdbus::Message& message)
{
    return peekSignature(message).empty();
}

std::string DBusValueCodec::peekSignature(const sdbus::Message& message)
{
    std::string type;
    std::string contents;
    message.peekType(type, contents);
    if (type.empty() || type[0] == '\0') {
        return {};
    }
    switch (type[0]) {
    case 'a': return "a" + contents;
    case 'r': return "(" + contents + ")";
    case 'e': return "{" + contents + "}";
    default: return type;
    }
}

}  // namespace platform
