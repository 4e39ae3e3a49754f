#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "core/Value.h"

namespace sdbus {
class Message;
}

namespace platform {

// Converts notification userInfo to and from the D-Bus form a{sv}. Each value
// travels in a variant: text s, integer x, double d, boolean b, dictionary
// a{sv}, list av, bytes ay. Readers are lenient about integer width (y n q i u
// x t all read as integers) and skip a value of any other type (or an
// unsigned value beyond the int64 range), whether a dictionary entry or a list
// element, so that one entry a peer added does not cost the rest. Only what
// breaks the form itself makes the whole userInfo unreadable: a dictionary
// entry or list element that is not a variant, or nesting deeper than
// kMaxNestingDepth.
class DBusValueCodec {
public:
    // Dictionaries and lists below the top-level dictionary. Bounds the
    // recursion (and the stack) spent on a message from another process; a
    // bus daemon lets through about 20 levels of nested a{sv}, the library
    // underneath more than 40.
    static constexpr int kMaxNestingDepth = 16;

    class UnreadableValue : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // Appends dictionary as a{sv}. Throws sdbus::Error when the bus library
    // refuses a value (e.g. text that is not UTF-8).
    static void writeDictionary(sdbus::Message& message, const Dictionary& dictionary);
    // Reads an a{sv} at the message's current position. The type of every
    // value skipped is added to skippedTypes ("as", "o", "t" for an unsigned
    // value beyond int64). Throws UnreadableValue or sdbus::Error.
    static Dictionary readDictionary(sdbus::Message& message, std::vector<std::string>& skippedTypes);

    // True when the message has no further argument at the current level.
    static bool atEnd(const sdbus::Message& message);
    // The complete type of the next argument ("s", "a{sv}", ...), "" at the end.
    static std::string peekSignature(const sdbus::Message& message);

    // What a failure of the bus or the bus library says: a bus error's
    // message (its name when it has none), or any other exception's text.
    static std::string describeError(const std::exception& error);
};

}  // namespace platform
