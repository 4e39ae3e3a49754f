#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace platform {

// Manufacturer-specific data as one advertisement carries it: the company
// chosen from the a{qv} (Apple's when present, else the lowest identifier)
// and its value bytes, still inside the message.
struct BlueZManufacturerData {
    bool present = false;
    std::uint16_t company = 0;
    std::span<const std::uint8_t> value;
};

// One entry of a BlueZ property dictionary (a{sv}), read in place from the
// message. A value of an unexpected type gives no value and a log line, so a
// misbehaving stack never reaches the rest of the system; sd-bus errors
// (a malformed message) are thrown as std::runtime_error.
class BlueZProperty {
public:
    // Calls visit(property) for each entry of the a{sv} at the read position;
    // an entry the visitor does not read is skipped.
    template <typename Visitor>
    static void forEach(sd_bus_message* message, std::string_view objectPath, Visitor&& visit);

    std::string_view key() const { return key_; }
    std::optional<std::string_view> string();
    std::optional<std::string_view> objectPath();
    std::optional<bool> boolean();
    std::optional<std::int16_t> int16();
    // a{qv} whose values are ay; entries of another type are dropped.
    std::optional<BlueZManufacturerData> manufacturerData();

private:
    BlueZProperty(sd_bus_message* message, std::string_view key, std::string_view objectPath)
        : message_(message), key_(key), objectPath_(objectPath)
    {
    }
    static void enterEntries(sd_bus_message* message);
    static bool nextEntry(sd_bus_message* message, std::string_view& key);
    static void leaveEntry(sd_bus_message* message);
    static void leaveEntries(sd_bus_message* message);
    // Enters the variant when it holds the signature; otherwise logs and skips it.
    bool enter(const char* signature);
    void leave();
    // A value of one basic type: an int for a boolean, a const char* for text.
    template <typename T>
    std::optional<T> basic(char type, const char* what);
    void skip();
    void logUnexpected(std::string_view key, std::string_view type) const;

    sd_bus_message* message_;
    std::string_view key_;
    std::string_view objectPath_;
    bool read_ = false;
};

template <typename Visitor>
void BlueZProperty::forEach(sd_bus_message* message, std::string_view objectPath, Visitor&& visit)
{
    enterEntries(message);
    std::string_view key;
    while (nextEntry(message, key)) {
        BlueZProperty property(message, key, objectPath);
        visit(property);
        if (!property.read_) {
            property.skip();
        }
        leaveEntry(message);
    }
    leaveEntries(message);
}

}  // namespace platform
