#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "central/Peripheral.h"
#include "central/bluez/BlueZProperty.h"
#include "core/Value.h"

namespace platform {

// What BlueZ has told about one org.bluez.Device1 object, kept between its
// signals because a PropertiesChanged carries only what changed.
class BlueZDevice {
public:
    explicit BlueZDevice(std::string path);

    // Returns true when the properties carry an RSSI or manufacturer data:
    // BlueZ sends these when an advertisement was received, so they make a
    // new discovery report.
    bool apply(const BlueZProperties& properties);
    // Forgets properties that BlueZ no longer knows (it drops the RSSI when
    // discovery stops).
    void invalidate(const std::vector<std::string>& names);

    const std::string& path() const { return path_; }
    bool belongsTo(const std::string& adapterPath) const;
    const std::optional<std::int16_t>& rssi() const { return rssi_; }

    // The advertisement data as the central's delegate receives it.
    Dictionary advertisementData() const;
    // Company identifier, little-endian, then the value bytes; Apple's data
    // is preferred when the device sends several companies' data.
    std::optional<Bytes> manufacturerBytes() const;
    // The same object for as long as the device and its adapter keep their
    // addresses, identified by a UUID derived from both.
    std::shared_ptr<Peripheral> peripheral(const std::string& adapterAddress);

private:
    std::string path_;
    std::optional<std::string> adapterPath_;
    std::optional<std::string> address_;
    std::optional<std::string> name_;
    std::optional<std::int16_t> rssi_;
    BlueZManufacturerData manufacturerData_;
    std::shared_ptr<Peripheral> peripheral_;
};

}  // namespace platform
