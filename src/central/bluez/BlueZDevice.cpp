/*
 * Keeps what property dictionaries have told about one device and turns it into the advertisement
 * data and peripheral that are handed on. apply() overwrites only the properties a dictionary
 * carries and invalidate() drops single ones, so values build up across signals. peripheral()
 * derives its identifier from the adapter's address and the device's, and reuses both identifier
 * and object until one of its inputs changes.
 */
#include "central/bluez/BlueZDevice.h"

#include "central/CentralManagerDelegate.h"
#include "core/NameBasedUuid.h"

namespace platform {

namespace {

// Namespace of the identifiers of remote devices seen through BlueZ.
const Uuid& deviceNamespace()
{
    static const Uuid ns = *Uuid::fromString("EC74502A-F33B-481D-AAD2-6BE82F083DD8");
    return ns;
}

// An absent value leaves the slot as it was; only invalidate() empties one. An equal value is not
// assigned again.
template <typename T>
void assignIfChanged(std::optional<std::string>& slot, const std::optional<T>& value)
{
    if (value && (!slot || *slot != *value)) {
        slot.emplace(*value);
    }
}

}  // namespace

BlueZDevice::BlueZDevice(std::string path) : path_(std::move(path)) {}

bool BlueZDevice::apply(sd_bus_message* properties, std::uint64_t hearing)
{
    bool advertised = false;
    BlueZProperty::forEach(properties, path_, [this, hearing, &advertised](BlueZProperty& property) {
        const auto key = property.key();
        if (key == "Adapter") {
            assignIfChanged(adapterPath_, property.objectPath());
        } else if (key == "Address") {
            assignIfChanged(address_, property.string());
        } else if (key == "Name") {
            assignIfChanged(name_, property.string());
        } else if (key == "RSSI") {
            if (auto rssi = property.int16()) {
                rssi_ = rssi;
                // Stamped even when the strength is unchanged, since the stamp, not the value,
                // tells which scan heard it.
                rssiHeardIn_ = hearing;
                advertised = true;
            }
        } else if (key == "ManufacturerData") {
            if (auto data = property.manufacturerData()) {
                manufacturerData_.clear();
                if (data->present) {
                    // Low byte first: company 0x1234 is stored as 34 12, followed by the value
                    // bytes.
                    manufacturerData_.push_back(static_cast<std::uint8_t>(data->company & 0xFFU));
                    manufacturerData_.push_back(static_cast<std::uint8_t>(data->company >> 8));
                    manufacturerData_.insert(manufacturerData_.end(), data->value.begin(), data->value.end());
                }
                dataHeardIn_ = hearing;
                advertised = true;
            }
        }
    });
    return advertised;
}

void BlueZDevice::invalidate(std::string_view name)
{
    if (name == "Name") {
        name_.reset();
    } else if (name == "RSSI") {
        rssi_.reset();
    } else if (name == "ManufacturerData") {
        manufacturerData_.clear();
    }
}

bool BlueZDevice::belongsTo(std::string_view adapterPath) const
{
    if (adapterPath_) {
        return *adapterPath_ == adapterPath;
    }
    // Until an adapter property arrives, the object path decides. The slash check keeps hci1 from
    // claiming devices of hci10, whose paths also start with "/org/bluez/hci1".
    return path_.size() > adapterPath.size() && path_.starts_with(adapterPath) && path_[adapterPath.size()] == '/';
}

Dictionary BlueZDevice::advertisementData() const
{
    Dictionary data;
    if (!manufacturerData_.empty()) {
        data.emplace(CBAdvertisementDataManufacturerDataKey, manufacturerData_);
    }
    return data;
}

std::shared_ptr<Peripheral> BlueZDevice::peripheral(std::string_view adapterAddress)
{
    const std::string& address = address_ ? *address_ : path_;
    // Compares with the stored "adapter/address" in place, without building a string on each call.
    // Two 17-character addresses need a length of 35.
    const bool sameInputs = identifier_ && identifiedFor_.size() == adapterAddress.size() + 1 + address.size() &&
                            identifiedFor_.starts_with(adapterAddress) && identifiedFor_.ends_with(address);
    if (!sameInputs) {
        identifiedFor_ = std::string(adapterAddress) + "/" + address;
        identifier_ = NameBasedUuid::derive(deviceNamespace(), identifiedFor_);
        // The old object carries the old identifier, so it must go even if the name is unchanged.
        peripheral_.reset();
    }
    if (!peripheral_ || peripheral_->name() != name_) {
        peripheral_ = std::make_shared<Peripheral>(*identifier_, name_);
    }
    return peripheral_;
}

}  // namespace platform
