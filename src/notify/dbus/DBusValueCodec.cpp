/*
 * Converts a Dictionary to and from a{sv} by recursive walks over a message. Writing passes
 * between writeEntries and writeVariant, which calls itself for list elements. Reading mirrors it:
 * readVariant peeks at a variant's contents, finds the reader for them in kMappings and runs it,
 * and a container's reader leads back through readEntries or readList. One Reader carries the
 * message and the skipped types through all levels, while depth is passed by value. The message is
 * a cursor, so whatever is entered must be read to its end and left before the next sibling can be
 * read.
 */
#include "notify/dbus/DBusValueCodec.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string_view>
#include <limits>
#include <type_traits>

#include <fmt/format.h>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/Types.h>

namespace platform {

namespace {

// The same pair in two forms: bare for opening one entry, in braces as the element type of the
// array around the entries.
constexpr const char* kEntrySignature = "sv";
constexpr const char* kDictionaryContents = "{sv}";

// Declared ahead because it and writeEntries call each other.
void writeVariant(sdbus::Message& message, const Value& value);

void writeEntries(sdbus::Message& message, const Dictionary& dictionary)
{
    // Takes the element type without the leading "a". An empty dictionary still opens and closes
    // the array, so the reader finds an a{sv} with no entries.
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
    // The signature must be the one the library appends for T, as the variant declares its
    // contents before they are written.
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
                // Each element opens a variant of its own, so a list may mix types: 1 and "a"
                // travel as an x variant and an s variant inside one av.
                message.openContainer("v");
                for (const auto& element : v) {
                    writeVariant(message, element);
                }
                message.closeContainer();
                message.closeVariant();
            } else {
                // Stops the build when Value gains an alternative that has no branch above, which
                // would otherwise be written as a dictionary.
                static_assert(std::is_same_v<T, Dictionary>);
                message.openVariant("a{sv}");
                writeEntries(message, v);
                message.closeVariant();
            }
        },
        value.storage());
}

// What reading one variant gives: a value, or none when its type is not
// mapped (the variant has then been read past).
using ReadValue = std::optional<Value>;

// Reading state shared by the nested readers.
struct Reader {
    sdbus::Message& message;
    // Belongs to the caller of readDictionary and is appended to at every level.
    std::vector<std::string>& skippedTypes;
};

template <typename T>
T readPlain(sdbus::Message& message)
{
    T value{};
    message >> value;
    return value;
}

template <typename T>
ReadValue readInteger(sdbus::Message& message)
{
    const T value = readPlain<T>(message);
    if constexpr (std::is_same_v<T, std::uint64_t>) {
        // Checked after the read, so the position has moved on either way: 9223372036854775807 is
        // kept, 9223372036854775808 gives none. The narrower types all fit an int64.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
    }
    return Value(static_cast<std::int64_t>(value));
}

Dictionary readEntries(Reader& reader, int depth);
ReadValue readVariant(Reader& reader, int depth);

void checkDepth(int depth)
{
    // The top-level dictionary is depth 0 and each dictionary or list inside adds one, so depth 16
    // is still read and 17 throws, before that container is entered.
    if (depth > DBusValueCodec::kMaxNestingDepth) {
        throw DBusValueCodec::UnreadableValue(
            fmt::format("values nested deeper than {} levels", DBusValueCodec::kMaxNestingDepth));
    }
}

List readList(Reader& reader, int depth)
{
    checkDepth(depth);
    List list;
    reader.message.enterContainer("v");
    while (!DBusValueCodec::atEnd(reader.message)) {
        // A skipped element leaves no gap: an integer, an object path and another integer give a
        // list of two.
        if (auto element = readVariant(reader, depth)) {
            list.push_back(std::move(*element));
        }
    }
    reader.message.exitContainer();
    return list;
}

// The mapped types, each with the reader of its value inside an entered
// variant; a reader gives none for a value it cannot map (an unsigned 64-bit
// integer past the signed range).
struct Mapping {
    std::string_view signature;
    ReadValue (*read)(Reader& reader, int depth);
};

// Values are built in place: GCC 12 at -O3 takes a Value moved into the
// optional for one that may be uninitialized.
template <typename T>
ReadValue readPlainValue(Reader& reader, int)
{
    return ReadValue(std::in_place, readPlain<T>(reader.message));
}

template <typename T>
ReadValue readIntegerValue(Reader& reader, int)
{
    return readInteger<T>(reader.message);
}

ReadValue readListValue(Reader& reader, int depth)
{
    // The step down is counted here and in readDictionaryValue; readVariant hands its depth on
    // unchanged.
    return ReadValue(std::in_place, readList(reader, depth + 1));
}

ReadValue readDictionaryValue(Reader& reader, int depth)
{
    return ReadValue(std::in_place, readEntries(reader, depth + 1));
}

// Signatures are compared whole, so "as" or "a{ss}" finds no row and is skipped. A new readable
// type needs a row here; only the "t" reader can give none.
constexpr Mapping kMappings[] = {
    {"s", &readPlainValue<std::string>},
    {"b", &readPlainValue<bool>},
    {"d", &readPlainValue<double>},
    {"y", &readIntegerValue<std::uint8_t>},
    {"n", &readIntegerValue<std::int16_t>},
    {"q", &readIntegerValue<std::uint16_t>},
    {"i", &readIntegerValue<std::int32_t>},
    {"u", &readIntegerValue<std::uint32_t>},
    {"x", &readIntegerValue<std::int64_t>},
    {"t", &readIntegerValue<std::uint64_t>},
    {"ay", &readPlainValue<Bytes>},
    {"av", &readListValue},
    {"a{sv}", &readDictionaryValue},
};

const Mapping* mappingFor(std::string_view signature)
{
    const auto* found = std::find_if(std::begin(kMappings), std::end(kMappings),
                                     [signature](const Mapping& mapping) { return mapping.signature == signature; });
    return found == std::end(kMappings) ? nullptr : found;
}

ReadValue readVariant(Reader& reader, int depth)
{
    auto& message = reader.message;
    std::string type;
    std::string contents;
    // For a variant, contents is the signature of the value inside, which is both the key into
    // kMappings and what enterVariant expects.
    message.peekType(type, contents);
    if (type != "v") {
        throw DBusValueCodec::UnreadableValue(fmt::format("'{}' where a variant was expected", type));
    }
    const Mapping* mapping = mappingFor(contents);
    if (mapping == nullptr) {
        // Read past as a whole, whatever it holds.
        sdbus::Variant skipped;
        // Moves the position beyond the value; a list's loop would otherwise meet the same element
        // again.
        message >> skipped;
        reader.skippedTypes.push_back(contents);
        return std::nullopt;
    }
    message.enterVariant(contents);
    ReadValue value = mapping->read(reader, depth);
    // Left even when the reader gave none, so that the caller can go on with the next entry or
    // element.
    message.exitVariant();
    if (!value) {
        reader.skippedTypes.push_back(contents);
    }
    return value;
}

Dictionary readEntries(Reader& reader, int depth)
{
    checkDepth(depth);
    auto& message = reader.message;
    Dictionary dictionary;
    message.enterContainer(kDictionaryContents);
    while (!DBusValueCodec::atEnd(message)) {
        message.enterDictEntry(kEntrySignature);
        auto key = readPlain<std::string>(message);
        auto value = readVariant(reader, depth);
        // Closed before value is looked at, as a skipped value must still leave the position at
        // the next entry.
        message.exitDictEntry();
        if (value) {
            // For a key sent twice the last readable value wins; a later one that is skipped
            // leaves the earlier in place.
            dictionary.insert_or_assign(std::move(key), std::move(*value));
        }
    }
    message.exitContainer();
    return dictionary;
}

}  // namespace

void DBusValueCodec::writeDictionary(sdbus::Message& message, const Dictionary& dictionary)
{
    writeEntries(message, dictionary);
}

Dictionary DBusValueCodec::readDictionary(sdbus::Message& message, std::vector<std::string>& skippedTypes)
{
    Reader reader{message, skippedTypes};
    // If this throws, the types skipped up to then remain in skippedTypes.
    return readEntries(reader, 0);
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
    // The end shows as an empty type or a lone NUL character; both become "".
    if (type.empty() || type[0] == '\0') {
        return {};
    }
    // The library reports a container's kind and contents apart, with r for a struct and e for a
    // dictionary entry. Type "a" with contents "{sv}" becomes "a{sv}", "r" with "si" becomes
    // "(si)", and a variant stays "v" whatever it holds.
    switch (type[0]) {
    case 'a': return "a" + contents;
    case 'r': return "(" + contents + ")";
    case 'e': return "{" + contents + "}";
    default: return type;
    }
}

std::string DBusValueCodec::describeError(const std::exception& error)
{
    if (const auto* busError = dynamic_cast<const sdbus::Error*>(&error)) {
        return busError->getMessage().empty() ? busError->getName() : busError->getMessage();
    }
    return error.what();
}

}  // namespace platform
