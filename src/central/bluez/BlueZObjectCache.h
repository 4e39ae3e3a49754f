#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "central/bluez/BlueZDevice.h"
#include "central/bluez/BlueZProperty.h"

namespace platform {

// The adapters and devices that BlueZ's object manager has announced, kept up
// to date from its signals.
class BlueZObjectCache {
public:
    struct Adapter {
        std::string path;
        std::string address;
        bool powered = false;

        bool operator==(const Adapter&) const = default;
    };

    void clear();
    // Each returns the path of a device that reported an advertisement, if any.
    std::optional<std::string> addInterfaces(const std::string& path, const BlueZInterfaces& interfaces);
    void removeInterfaces(const std::string& path, const std::vector<std::string>& interfaces);
    std::optional<std::string> changeProperties(const std::string& path, const std::string& interface,
                                                const BlueZProperties& changed,
                                                const std::vector<std::string>& invalidated);

    // The adapter in use: the one with the lowest object path.
    std::optional<Adapter> currentAdapter() const;
    BlueZDevice* device(const std::string& path);
    std::vector<BlueZDevice*> devicesOf(const std::string& adapterPath);

private:
    void applyAdapter(const std::string& path, const BlueZProperties& properties);
    std::optional<std::string> applyDevice(const std::string& path, const BlueZProperties& properties);
    void removeAdapter(const std::string& path);

    struct AdapterRecord {
        std::string address;
        bool powered = false;
    };
    std::map<std::string, AdapterRecord> adapters_;
    std::map<std::string, BlueZDevice> devices_;
};

}  // namespace platform
