#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "central/GattTypes.h"
#include "central/Peripheral.h"
#include "core/Number.h"
#include "core/Value.h"

namespace platform {

class CentralManager;

// Key of the manufacturer-specific data (bytes, company identifier first,
// little-endian) in advertisement data.
inline constexpr const char* CBAdvertisementDataManufacturerDataKey = "kCBAdvDataManufacturerData";
inline constexpr const char* CBAdvertisementDataLocalNameKey = "kCBAdvDataLocalName";

using PeripheralList = std::vector<std::shared_ptr<Peripheral>>;

// Events of a central, delivered on the main run loop. Only the state update
// is required; a backend may never send the others.
class CentralManagerDelegate {
public:
    virtual ~CentralManagerDelegate() = default;

    virtual void centralManagerDidUpdateState(CentralManager& central) = 0;
    virtual void centralManagerWillRestoreState(CentralManager&, const Dictionary&) {}
    virtual void centralManagerDidRetrievePeripherals(CentralManager&, const PeripheralList&) {}
    virtual void centralManagerDidRetrieveConnectedPeripherals(CentralManager&, const PeripheralList&) {}
    // The RSSI is absent when the stack did not report one.
    virtual void centralManagerDidDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                                     const Dictionary& /*advertisementData*/,
                                                     const std::optional<Number>& /*RSSI*/)
    {
    }
    virtual void centralManagerDidConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&) {}
    virtual void centralManagerDidFailToConnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                                          const std::optional<Error>&)
    {
    }
    virtual void centralManagerDidDisconnectPeripheral(CentralManager&, const std::shared_ptr<Peripheral>&,
                                                       const std::optional<Error>&)
    {
    }
};

}  // namespace platform
