#include "central/bluez/BlueZObjectCache.h"

#include <algorithm>

namespace platform {

namespace {

constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr const char* kDeviceInterface = "org.bluez.Device1";

}  // namespace

void BlueZObjectCache::clear()
{
    adapters_.clear();
    devices_.clear();
}

std::optional<std::string> BlueZObjectCache::addInterfaces(const std::string& path, const BlueZInterfaces& interfaces)
{
    if (auto adapter = interfaces.find(kAdapterInterface); adapter != interfaces.end()) {
        applyAdapter(path, adapter->second);
    }
    if (auto device = interfaces.find(kDeviceInterface); device != interfaces.end()) {
        devices_.try_emplace(path, path);
        applyDevice(path, device->second);
        return path;
    }
    return std::nullopt;
}

void BlueZObjectCache::removeInterfaces(const std::string& path, const std::vector<std::string>& interfaces)
{
    for (const auto& interface : interfaces) {
        if (interface == kAdapterInterface) {
            removeAdapter(path);
        } else if (interface == kDeviceInterface) {
            devices_.erase(path);
        }
    }
}

std::optional<std::string> BlueZObjectCache::changeProperties(const std::string& path, const std::string& interface,
                                                              const BlueZProperties& changed,
                                                              const std::vector<std::string>& invalidated)
{
    if (interface == kAdapterInterface && adapters_.contains(path)) {
        applyAdapter(path, changed);
        return std::nullopt;
    }
    auto device = devices_.find(path);
    if (interface != kDeviceInterface || device == devices_.end()) {
        return std::nullopt;
    }
    device->second.invalidate(invalidated);
    return applyDevice(path, changed);
}

std::optional<BlueZObjectCache::Adapter> BlueZObjectCache::currentAdapter() const
{
    if (adapters_.empty()) {
        return std::nullopt;
    }
    const auto& [path, record] = *adapters_.begin();
    return Adapter{path, record.address, record.powered};
}

BlueZDevice* BlueZObjectCache::device(const std::string& path)
{
    auto it = devices_.find(path);
    return it == devices_.end() ? nullptr : &it->second;
}

std::vector<BlueZDevice*> BlueZObjectCache::devicesOf(const std::string& adapterPath)
{
    std::vector<BlueZDevice*> devices;
    for (auto& [path, device] : devices_) {
        if (device.belongsTo(adapterPath)) {
            devices.push_back(&device);
        }
    }
    return devices;
}

void BlueZObjectCache::applyAdapter(const std::string& path, const BlueZProperties& properties)
{
    auto& record = adapters_[path];
    if (auto address = BlueZProperty::string(properties, "Address", path)) {
        record.address = std::move(*address);
    }
    if (auto powered = BlueZProperty::boolean(properties, "Powered", path)) {
        record.powered = *powered;
    }
}

std::optional<std::string> BlueZObjectCache::applyDevice(const std::string& path, const BlueZProperties& properties)
{
    auto& device = devices_.at(path);
    if (!device.apply(properties)) {
        return std::nullopt;
    }
    return path;
}

void BlueZObjectCache::removeAdapter(const std::string& path)
{
    adapters_.erase(path);
    // A stack that goes away does not always remove the devices first.
    std::erase_if(devices_, [&path](const auto& entry) { return entry.second.belongsTo(path); });
}

}  // namespace platform
