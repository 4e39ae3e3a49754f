/*
 * Gives receivers of a connected peripheral's events an interface whose methods do nothing by
 * default, so a class overrides just those it needs. The peripheral comes first in each event,
 * followed by the service, characteristic or descriptor concerned where there is one. Apart from
 * the name and service-list events, they end with an optional error, which is empty when there is
 * none to report.
 */
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "central/GattTypes.h"
#include "central/Peripheral.h"

namespace platform {

using ServiceList = std::vector<std::shared_ptr<Service>>;

// Events of a connected peripheral. All optional; nothing in the product
// connects, so no backend sends them today.
class PeripheralDelegate {
public:
    virtual ~PeripheralDelegate() = default;

    using P = std::shared_ptr<Peripheral>;
    using E = std::optional<Error>;

    // Neither the new name nor an error comes along: the receiver reads the name from the
    // peripheral itself.
    virtual void peripheralDidUpdateName(const P&) {}
    virtual void peripheralDidModifyServices(const P&, const ServiceList&) {}
    virtual void peripheralDidUpdateRSSI(const P&, const E&) {}
    virtual void peripheralDidDiscoverServices(const P&, const E&) {}
    virtual void peripheralDidDiscoverIncludedServicesForService(const P&, const std::shared_ptr<Service>&, const E&) {}
    virtual void peripheralDidDiscoverCharacteristicsForService(const P&, const std::shared_ptr<Service>&, const E&) {}
    // The bytes travel in the characteristic's value, so they need no argument of their own.
    virtual void peripheralDidUpdateValueForCharacteristic(const P&, const std::shared_ptr<Characteristic>&, const E&) {}
    virtual void peripheralDidWriteValueForCharacteristic(const P&, const std::shared_ptr<Characteristic>&, const E&) {}
    virtual void peripheralDidUpdateNotificationStateForCharacteristic(const P&, const std::shared_ptr<Characteristic>&,
                                                                       const E&)
    {
    }
    virtual void peripheralDidDiscoverDescriptorsForCharacteristic(const P&, const std::shared_ptr<Characteristic>&,
                                                                   const E&)
    {
    }
    virtual void peripheralDidUpdateValueForDescriptor(const P&, const std::shared_ptr<Descriptor>&, const E&) {}
    virtual void peripheralDidWriteValueForDescriptor(const P&, const std::shared_ptr<Descriptor>&, const E&) {}
};

}  // namespace platform
