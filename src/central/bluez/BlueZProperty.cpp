/*
 * Reads the entries of a D-Bus a{sv} property list straight from an sd-bus message, without
 * copying values out. The state everything here shares is the message's read position: each
 * container that is entered must be read to its end and then exited, in reverse order.
 * BlueZProperty::forEach drives the walk from enterEntries to leaveEntries and hands every entry
 * to a visitor. A typed getter goes through enter and leave, which open and close the value's
 * variant; a value of another type is logged and skipped, so the walk can go on.
 */
#include "central/bluez/BlueZProperty.h"

#include <string>

#include "central/bluez/BlueZBus.h"
#include "core/Log.h"

namespace platform {

namespace {

constexpr std::uint16_t kAppleCompanyIdentifier = 0x004C;

// Peeks without moving the read position, so the caller can still enter or skip the variant
// afterwards.
std::string_view variantSignature(sd_bus_message* message)
{
    char type = 0;
    const char* contents = nullptr;
    BlueZBus::check(sd_bus_message_peek_type(message, &type, &contents), "cannot read a property");
    return type == SD_BUS_TYPE_VARIANT && contents != nullptr ? contents : "";
}

// Makes the choice independent of the order of the entries. With 0x0075, 0x0006 and 0x004C in
// turn, the first is taken because nothing is chosen yet, the second because it is lower, and the
// third because Apple's wins although it is higher; nothing replaces it after that. Of two entries
// with the same identifier the first stays.
bool preferred(std::uint16_t company, const BlueZManufacturerData& chosen)
{
    if (!chosen.present) {
        return true;
    }
    if (chosen.company == kAppleCompanyIdentifier) {
        return false;
    }
    return company == kAppleCompanyIdentifier || company < chosen.company;
}

}  // namespace

void BlueZProperty::enterEntries(sd_bus_message* message)
{
    BlueZBus::check(sd_bus_message_enter_container(message, SD_BUS_TYPE_ARRAY, "{sv}"), "not a property list");
}

// Entering gives 0 at the end of the array, which ends the walk and leaves the key untouched. On
// true the read position is at the entry's variant, and the key is a view into the message, valid
// no longer than the message is.
bool BlueZProperty::nextEntry(sd_bus_message* message, std::string_view& key)
{
    if (BlueZBus::check(sd_bus_message_enter_container(message, SD_BUS_TYPE_DICT_ENTRY, "sv"), "bad property") ==
        0) {
        return false;
    }
    const char* text = nullptr;
    BlueZBus::check(sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &text), "bad property name");
    key = text;
    return true;
}

// sd-bus refuses to exit a container that still has unread content, which is why forEach skips a
// value the visitor left alone before it comes here.
void BlueZProperty::leaveEntry(sd_bus_message* message)
{
    BlueZBus::check(sd_bus_message_exit_container(message), "bad property");
}

void BlueZProperty::leaveEntries(sd_bus_message* message)
{
    BlueZBus::check(sd_bus_message_exit_container(message), "bad property list");
}

// On true the position is inside the variant and leave() must follow; on false the value is
// already consumed. Either way the position ends up past the value, so a property can be read only
// once.
bool BlueZProperty::enter(const char* signature)
{
    // Tells forEach not to skip this value again, which would take the read position beyond the
    // entry.
    read_ = true;
    const std::string_view type = variantSignature(message_);
    if (type != signature) {
        logUnexpected(key_, type);
        skip();
        return false;
    }
    BlueZBus::check(sd_bus_message_enter_container(message_, SD_BUS_TYPE_VARIANT, signature), "bad property value");
    return true;
}

void BlueZProperty::leave()
{
    BlueZBus::check(sd_bus_message_exit_container(message_), "bad property value");
}

void BlueZProperty::skip()
{
    read_ = true;
    BlueZBus::check(sd_bus_message_skip(message_, "v"), "bad property value");
}

// T must be the type sd-bus stores for this type code, since the read writes through an untyped
// pointer. No value means only that the type did not match; a failing read throws instead.
template <typename T>
std::optional<T> BlueZProperty::basic(char type, const char* what)
{
    const char signature[] = {type, '\0'};
    if (!enter(signature)) {
        return std::nullopt;
    }
    T value{};
    BlueZBus::check(sd_bus_message_read_basic(message_, type, &value), what);
    leave();
    return value;
}

std::optional<std::string_view> BlueZProperty::string()
{
    if (auto text = basic<const char*>(SD_BUS_TYPE_STRING, "bad string")) {
        return *text;
    }
    return std::nullopt;
}

// A D-Bus object path has a type code of its own, so a plain string is not accepted here even if
// its text looks like a path.
std::optional<std::string_view> BlueZProperty::objectPath()
{
    if (auto text = basic<const char*>(SD_BUS_TYPE_OBJECT_PATH, "bad object path")) {
        return *text;
    }
    return std::nullopt;
}

std::optional<bool> BlueZProperty::boolean()
{
    // sd-bus reads a D-Bus boolean into an int.
    if (auto value = basic<int>(SD_BUS_TYPE_BOOLEAN, "bad boolean")) {
        return *value != 0;
    }
    return std::nullopt;
}

std::optional<std::int16_t> BlueZProperty::int16()
{
    return basic<std::int16_t>(SD_BUS_TYPE_INT16, "bad int16");
}

// No value means the property had another type, while an empty dictionary gives a value whose
// present is false. Every entry is read to its end, even one that will not be chosen, because its
// containers could not be exited otherwise.
std::optional<BlueZManufacturerData> BlueZProperty::manufacturerData()
{
    if (!enter("a{qv}")) {
        return std::nullopt;
    }
    BlueZManufacturerData chosen;
    BlueZBus::check(sd_bus_message_enter_container(message_, SD_BUS_TYPE_ARRAY, "{qv}"), "bad manufacturer data");
    while (BlueZBus::check(sd_bus_message_enter_container(message_, SD_BUS_TYPE_DICT_ENTRY, "qv"),
                           "bad manufacturer data") > 0) {
        std::uint16_t company = 0;
        BlueZBus::check(sd_bus_message_read_basic(message_, SD_BUS_TYPE_UINT16, &company), "bad company");
        const std::string_view type = variantSignature(message_);
        if (type != "ay") {
            // Only this entry is dropped; the others can still be chosen. The log names it by its
            // decimal identifier, so 0x004C appears as [76].
            logUnexpected(std::string(key_) + "[" + std::to_string(company) + "]", type);
            BlueZBus::check(sd_bus_message_skip(message_, "v"), "bad manufacturer data");
        } else {
            BlueZBus::check(sd_bus_message_enter_container(message_, SD_BUS_TYPE_VARIANT, "ay"), "bad bytes");
            const void* bytes = nullptr;
            std::size_t size = 0;
            BlueZBus::check(sd_bus_message_read_array(message_, SD_BUS_TYPE_BYTE, &bytes, &size), "bad bytes");
            BlueZBus::check(sd_bus_message_exit_container(message_), "bad bytes");
            if (preferred(company, chosen)) {
                // The span points into the message, so the result must not outlive it.
                chosen = {true, company, {static_cast<const std::uint8_t*>(bytes), size}};
            }
        }
        BlueZBus::check(sd_bus_message_exit_container(message_), "bad manufacturer data");
    }
    BlueZBus::check(sd_bus_message_exit_container(message_), "bad manufacturer data");
    leave();
    return chosen;
}

void BlueZProperty::logUnexpected(std::string_view key, std::string_view type) const
{
    Log::warning("BlueZ: ignored property {} of {}: unexpected type \"{}\"", key, objectPath_, type);
}

}  // namespace platform
