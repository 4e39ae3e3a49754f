#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "central/Peripheral.h"
#include "central/bluez/BlueZProperty.h"
#include "core/Uuid.h"
#include "core/Value.h"

namespace platform {

// What BlueZ has told about one org.bluez.Device1 object, kept between its
// signals because a PropertiesChanged carries only what changed.
class BlueZDevice {
public:
    explicit BlueZDevice(std::string path);

    // Reads the a{sv} at the message's read position. Returns true when it
    // carried an RSSI or manufacturer data: BlueZ sends these when an
    // advertisement was received. `hearing` is the scan that hears it now
    // (0: none), so that values BlueZ merely still holds are told from
    // those of an advertisement heard in the running scan.
    bool apply(sd_bus_message* properties, std::uint64_t hearing);
    // Forgets a property that BlueZ no longer knows (it drops the RSSI when
    // discovery stops).
    void invalidate(std::string_view name);

    const std::string& path() const { return path_; }
    bool belongsTo(std::string_view adapterPath) const;
    const std::optional<std::int16_t>& rssi() const { return rssi_; }
    // Company identifier, little-endian, then the value bytes; empty: none.
    const Bytes& manufacturerData() const { return manufacturerData_; }
    // Whether the signal strength, and the manufacturer data, it holds were
    // heard in this scan.
    bool rssiHeardIn(std::uint64_t scan) const { return rssi_ && rssiHeardIn_ == scan; }
    bool dataHeardIn(std::uint64_t scan) const { return dataHeardIn_ == scan; }

    // The scan this device was last reported in (0: none).
    std::uint64_t reportedIn() const { return reportedIn_; }
    void setReportedIn(std::uint64_t scan) { reportedIn_ = scan; }

    // The advertisement data as the central's delegate receives it.
    Dictionary advertisementData() const;
    // The same identifier for as long as the device and its adapter keep
    // their addresses, derived from both once. A peripheral handed out is
    // never changed afterwards (another thread may hold it): a new name gives
    // a new object with the same identifier.
    std::shared_ptr<Peripheral> peripheral(std::string_view adapterAddress);

private:
    std::string path_;
    std::optional<std::string> adapterPath_;
    std::optional<std::string> address_;
    std::optional<std::string> name_;
    std::optional<std::int16_t> rssi_;
    Bytes manufacturerData_;
    std::uint64_t rssiHeardIn_ = 0;
    std::uint64_t dataHeardIn_ = 0;
    std::uint64_t reportedIn_ = 0;
    std::string identifiedFor_;
    std::optional<Uuid> identifier_;
    std::shared_ptr<Peripheral> peripheral_;
};

}  // namespace platform
