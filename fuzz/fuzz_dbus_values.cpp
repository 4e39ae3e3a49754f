// userInfo decoding from typed D-Bus messages: the input is a program that
// writes a notification signal (name, object, then an a{sv} whose variants
// hold values of any D-Bus type, nested at any depth the bus allows), which
// the center's codec then reads. Messages are made on a session bus
// connection (scripts/fuzz provides a private bus) but never sent.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sdbus-c++/Error.h>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/Types.h>

#include "notify/dbus/DBusValueCodec.h"

namespace {

// Reads the input front to back; past its end every byte is 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint64_t word()
    {
        std::uint64_t value = 0;
        for (int i = 0; i < 8; ++i) {
            value = (value << 8) | byte();
        }
        return value;
    }
    std::string text()
    {
        std::string out;
        for (std::size_t length = byte() % 16; length > 0; --length) {
            out += static_cast<char>(byte());
        }
        return out;
    }
    bool done() const { return at_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

struct Type {
    char code;                  // a basic type, 'a' array, 'e' dict entry, 'r' struct, 'v' variant
    std::vector<Type> members;  // element; key and value; fields
};

std::string signature(const Type& type)
{
    switch (type.code) {
    case 'a': return "a" + signature(type.members[0]);
    case 'e': return "{" + signature(type.members[0]) + signature(type.members[1]) + "}";
    case 'r': {
        std::string out = "(";
        for (const auto& member : type.members) {
            out += signature(member);
        }
        return out + ")";
    }
    default: return std::string(1, type.code);
    }
}

constexpr char kBasic[] = "sbdynqiuxtog";
// Arrays and structs nest at most 32 levels each on the bus.
constexpr int kMaxDepth = 24;

Type basicType(Input& in)
{
    return Type{kBasic[in.byte() % (sizeof(kBasic) - 1)], {}};
}

Type anyType(Input& in, int depth)
{
    const auto choice = in.byte() % 16;
    if (depth >= kMaxDepth || choice < 8) {
        return basicType(in);
    }
    switch (choice) {
    case 8:
    case 9: return Type{'a', {anyType(in, depth + 1)}};
    case 10:
    case 11: return Type{'a', {Type{'e', {basicType(in), anyType(in, depth + 1)}}}};
    case 12: return Type{'r', {anyType(in, depth + 1), anyType(in, depth + 1)}};
    case 13: return Type{'r', {anyType(in, depth + 1)}};
    case 14: return Type{'a', {Type{'y', {}}}};
    default: return Type{'v', {}};
    }
}

void writeValue(sdbus::Message& message, const Type& type, Input& in, int depth);

void writeBasic(sdbus::Message& message, char code, Input& in)
{
    switch (code) {
    case 's': message << in.text(); break;
    case 'b': message << (in.byte() % 2 == 0); break;
    case 'd': {
        const auto bits = in.word();
        double value = 0;
        static_assert(sizeof value == sizeof bits);
        __builtin_memcpy(&value, &bits, sizeof value);
        message << value;
        break;
    }
    case 'y': message << in.byte(); break;
    case 'n': message << static_cast<std::int16_t>(in.word()); break;
    case 'q': message << static_cast<std::uint16_t>(in.word()); break;
    case 'i': message << static_cast<std::int32_t>(in.word()); break;
    case 'u': message << static_cast<std::uint32_t>(in.word()); break;
    case 'x': message << static_cast<std::int64_t>(in.word()); break;
    case 't': message << in.word(); break;
    case 'o': message << sdbus::ObjectPath(in.byte() % 2 == 0 ? "/" : "/a/" + std::to_string(in.byte())); break;
    default: message << sdbus::Signature(in.byte() % 2 == 0 ? "" : "a{sv}"); break;
    }
}

void writeValue(sdbus::Message& message, const Type& type, Input& in, int depth)
{
    switch (type.code) {
    case 'a': {
        const auto& element = type.members[0];
        const auto elementSignature = signature(element);
        message.openContainer(elementSignature);
        for (auto count = in.byte() % 4; count > 0; --count) {
            if (element.code == 'e') {
                message.openDictEntry(signature(element.members[0]) + signature(element.members[1]));
                writeValue(message, element.members[0], in, depth + 1);
                writeValue(message, element.members[1], in, depth + 1);
                message.closeDictEntry();
            } else {
                writeValue(message, element, in, depth + 1);
            }
        }
        message.closeContainer();
        break;
    }
    case 'r': {
        std::string contents;
        for (const auto& member : type.members) {
            contents += signature(member);
        }
        message.openStruct(contents);
        for (const auto& member : type.members) {
            writeValue(message, member, in, depth + 1);
        }
        message.closeStruct();
        break;
    }
    case 'v': {
        const auto inner = anyType(in, depth + 1);
        message.openVariant(signature(inner));
        writeValue(message, inner, in, depth + 1);
        message.closeVariant();
        break;
    }
    default: writeBasic(message, type.code, in); break;
    }
}

sdbus::IObject& emitter()
{
    // Made once and never destroyed: closing a connection at exit could wait
    // on the bus.
    static auto& connection = *sdbus::createSessionBusConnection().release();
    static auto& object = *sdbus::createObject(connection, "/DistributedNotifications").release();
    return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    Input in(data, size);
    auto message = emitter().createSignal("local.DistributedNotifications", "Notification");
    try {
        message << in.text() << in.text();
        message.openContainer("{sv}");
        while (!in.done()) {
            message.openDictEntry("sv");
            message << in.text();
            writeValue(message, Type{'v', {}}, in, 0);
            message.closeDictEntry();
        }
        message.closeContainer();
        message.seal();
    } catch (const sdbus::Error&) {
        // Not a message the bus would carry (text that is not UTF-8, too deep).
        return 0;
    }
    message.rewind(true);
    std::string name;
    std::string object;
    message >> name >> object;
    std::vector<std::string> skipped;
    try {
        platform::DBusValueCodec::readDictionary(message, skipped);
    } catch (const platform::DBusValueCodec::UnreadableValue&) {
    } catch (const sdbus::Error&) {
    }
    return 0;
}
