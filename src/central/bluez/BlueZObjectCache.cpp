/*
 * Mirrors BlueZ's adapters and devices by object path, fed from D-Bus messages. Added interfaces
 * create or update entries, property changes touch only entries already known, and removed
 * interfaces erase them. Each reader consumes the message in its wire order, so the sequence of
 * enter, read and leave calls must match the signature. Methods that apply device properties
 * return the device only if an advertisement was heard, and null otherwise.
 */
#include "central/bluez/BlueZObjectCache.h"

#include "central/bluez/BlueZBus.h"

namespace platform {

namespace {

constexpr std::string_view kAdapterInterface = "org.bluez.Adapter1";
constexpr std::string_view kDeviceInterface = "org.bluez.Device1";

// The view points into the message's own memory, so it must not outlive the message.
std::string_view readString(sd_bus_message* message)
{
    const char* text = nullptr;
    BlueZBus::check(sd_bus_message_read_basic(message, SD_BUS_TYPE_STRING, &text), "bad interface name");
    return text;
}

void enter(sd_bus_message* message, char type, const char* contents)
{
    BlueZBus::check(sd_bus_message_enter_container(message, type, contents), "bad interface list");
}

void leave(sd_bus_message* message)
{
    BlueZBus::check(sd_bus_message_exit_container(message), "bad interface list");
}

}  // namespace

void BlueZObjectCache::clear()
{
    adapters_.clear();
    devices_.clear();
}

BlueZDevice* BlueZObjectCache::addInterfaces(std::string_view path, sd_bus_message* interfaces,
                                             std::uint64_t hearing)
{
    BlueZDevice* advertised = nullptr;
    enter(interfaces, SD_BUS_TYPE_ARRAY, "{sa{sv}}");
    // Entering yields 0 at the end of the array, which ends the loop; a negative result goes to
    // the check as an error.
    while (BlueZBus::check(sd_bus_message_enter_container(interfaces, SD_BUS_TYPE_DICT_ENTRY, "sa{sv}"),
                           "bad interface list") > 0) {
        const auto interface = readString(interfaces);
        if (interface == kAdapterInterface) {
            applyAdapter(adapters_[std::string(path)], path, interfaces);
        } else if (interface == kDeviceInterface) {
            // An existing device is kept and updated, so its record of the scan it was last
            // reported in survives a repeated listing.
            auto& device = devices_.try_emplace(std::string(path), std::string(path)).first->second;
            if (device.apply(interfaces, hearing)) {
                advertised = &device;
            }
        } else {
            // The unread dictionary has to be skipped, because sd-bus refuses to leave a container
            // that still has contents.
            BlueZBus::check(sd_bus_message_skip(interfaces, "a{sv}"), "bad interface list");
        }
        leave(interfaces);
    }
    leave(interfaces);
    return advertised;
}

void BlueZObjectCache::removeInterfaces(std::string_view path, sd_bus_message* interfaces)
{
    enter(interfaces, SD_BUS_TYPE_ARRAY, "s");
    // Passing false asks about the end of the current array, not of the whole message.
    while (!BlueZBus::check(sd_bus_message_at_end(interfaces, false), "bad interface list")) {
        const auto interface = readString(interfaces);
        if (interface == kAdapterInterface) {
            removeAdapter(path);
        } else if (interface == kDeviceInterface) {
            if (auto it = devices_.find(path); it != devices_.end()) {
                devices_.erase(it);
            }
        }
    }
    leave(interfaces);
}

BlueZDevice* BlueZObjectCache::changeProperties(std::string_view path, sd_bus_message* change,
                                                std::uint64_t hearing)
{
    const auto interface = readString(change);
    BlueZDevice* advertised = nullptr;
    // A change for an object not in the cache is ignored and creates no entry, since it would hold
    // only part of the properties.
    if (auto adapter = adapters_.find(path); interface == kAdapterInterface && adapter != adapters_.end()) {
        applyAdapter(adapter->second, path, change);
    } else if (auto device = devices_.find(path); interface == kDeviceInterface && device != devices_.end()) {
        if (device->second.apply(change, hearing)) {
            advertised = &device->second;
        }
        // The invalidated names follow the changed dictionary in the message, so they can be read
        // only after apply() has consumed it.
        enter(change, SD_BUS_TYPE_ARRAY, "s");
        while (!BlueZBus::check(sd_bus_message_at_end(change, false), "bad invalidated list")) {
            device->second.invalidate(readString(change));
        }
        leave(change);
    }
    return advertised;
}

std::optional<BlueZObjectCache::Adapter> BlueZObjectCache::currentAdapter() const
{
    if (adapters_.empty()) {
        return std::nullopt;
    }
    // With several adapters, the first in the container's order is used, so adding or removing one
    // can change the answer.
    const auto& [path, record] = *adapters_.begin();
    return Adapter{path, record.address, record.powered};
}

BlueZDevice* BlueZObjectCache::device(std::string_view path)
{
    auto it = devices_.find(path);
    return it == devices_.end() ? nullptr : &it->second;
}

void BlueZObjectCache::applyAdapter(AdapterRecord& adapter, std::string_view path, sd_bus_message* properties)
{
    BlueZProperty::forEach(properties, path, [&adapter](BlueZProperty& property) {
        if (property.key() == "Address") {
            // A value that cannot be read as the expected type leaves the previous one in place.
            if (auto address = property.string()) {
                adapter.address = *address;
            }
        } else if (property.key() == "Powered") {
            if (auto powered = property.boolean()) {
                adapter.powered = *powered;
            }
        }
    });
}

// Also drops the adapter's devices, even when the adapter itself was not in the cache.
void BlueZObjectCache::removeAdapter(std::string_view path)
{
    if (auto it = adapters_.find(path); it != adapters_.end()) {
        adapters_.erase(it);
    }
    // A stack that goes away does not always remove the devices first.
    std::erase_if(devices_, [path](const auto& entry) { return entry.second.belongsTo(path); });
}

}  // namespace platform
