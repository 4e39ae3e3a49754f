#include "central/bluez/BlueZDevice.h"

#include <algorithm>

#include "central/CentralManagerDelegate.h"
#include "core/NameBasedUuid.h"

namespace platform {

namespace {

constexpr std::uint16_t kAppleCompanyIdentifier = 0x004C;

// Namespace of the identifiers of remote devices seen through BlueZ.
const Uuid& deviceNamespace()
{
    static const Uuid ns = *Uuid::fromString("EC74502A-F33B-481D-AAD2-6BE82F083DD8");
    return ns;
}

}  // namespace

BlueZDevice::BlueZDevice(std::string path) : path_(std::move(path)) {}

bool BlueZDevice::apply(const BlueZProperties& properties)
{
    if (auto adapter = BlueZProperty::objectPath(properties, "Adapter", path_)) {
        adapterPath_ = std::move(adapter);
    }
    if (auto address = BlueZProperty::string(properties, "Address", path_)) {
        address_ = std::move(address);
    }
    if (auto name = BlueZProperty::string(properties, "Name", path_)) {
        name_ = std::move(name);
    }
    bool advertised = false;
    if (auto rssi = BlueZProperty::int16(properties, "RSSI", path_)) {
        rssi_ = rssi;
        advertised = true;
    }
    if (auto data = BlueZProperty::manufacturerData(properties, "ManufacturerData", path_)) {
        manufacturerData_ = std::move(*data);
        advertised = true;
    }
    return advertised;
}

void BlueZDevice::invalidate(const std::vector<std::string>& names)
{
    for (const auto& name : names) {
        if (name == "Name") {
            name_.reset();
        } else if (name == "RSSI") {
            rssi_.reset();
        } else if (name == "ManufacturerData") {
            manufacturerData_.clear();
        }
    }
}

bool BlueZDevice::belongsTo(const std::string& adapterPath) const
{
    if (adapterPath_) {
        return *adapterPath_ == adapterPath;
    }
    return path_.starts_with(adapterPath + "/");
}

Dictionary BlueZDevice::advertisementData() const
{
    Dictionary data;
    if (auto bytes = manufacturerBytes()) {
        data.emplace(CBAdvertisementDataManufacturerDataKey, std::move(*bytes));
    }
    return data;
}

std::optional<Bytes> BlueZDevice::manufacturerBytes() const
{
    if (manufacturerData_.empty()) {
        return std::nullopt;
    }
    auto entry = manufacturerData_.find(kAppleCompanyIdentifier);
    if (entry == manufacturerData_.end()) {
        entry = manufacturerData_.begin();
    }
    Bytes bytes{static_cast<std::uint8_t>(entry->first & 0xFFU), static_cast<std::uint8_t>(entry->first >> 8)};
    bytes.insert(bytes.end(), entry->second.begin(), entry->second.end());
    return bytes;
}

std::shared_ptr<Peripheral> BlueZDevice::peripheral(const std::string& adapterAddress)
{
    const Uuid identifier = NameBasedUuid::derive(deviceNamespace(), adapterAddress + "/" + address_.value_or(path_));
    if (!peripheral_ || peripheral_->identifier() != identifier) {
        peripheral_ = std::make_shared<Peripheral>(identifier, name_);
    }
    peripheral_->setName(name_);
    return peripheral_;
}

}  // namespace platform
