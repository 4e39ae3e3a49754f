#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "central/bluez/BlueZDevice.h"

namespace platform {

// The adapters and devices that BlueZ's object manager has announced, kept up
// to date from its signals, each read in place from the message.
class BlueZObjectCache {
public:
    struct Adapter {
        std::string path;
        std::string address;
        bool powered = false;

        bool operator==(const Adapter&) const = default;
    };

    void clear();
    // Each reads its arguments from the message's read position and returns
    // the device that reported an advertisement, if any; `hearing` is the
    // scan that hears it (0: none, see BlueZDevice::apply).
    // o's interfaces: a{sa{sv}}.
    BlueZDevice* addInterfaces(std::string_view path, sd_bus_message* interfaces, std::uint64_t hearing);
    // as
    void removeInterfaces(std::string_view path, sd_bus_message* interfaces);
    // s a{sv} as
    BlueZDevice* changeProperties(std::string_view path, sd_bus_message* change, std::uint64_t hearing);

    // The adapter in use: the one with the lowest object path.
    std::optional<Adapter> currentAdapter() const;
    BlueZDevice* device(std::string_view path);
    std::size_t deviceCount() const { return devices_.size(); }
    template <typename Visitor>
    void forEachDevice(Visitor&& visit) const
    {
        for (const auto& entry : devices_) {
            visit(entry.second);
        }
    }

private:
    struct AdapterRecord {
        std::string address;
        bool powered = false;
    };
    void applyAdapter(AdapterRecord& adapter, std::string_view path, sd_bus_message* properties);
    void removeAdapter(std::string_view path);

    std::map<std::string, AdapterRecord, std::less<>> adapters_;
    std::map<std::string, BlueZDevice, std::less<>> devices_;
};

}  // namespace platform
