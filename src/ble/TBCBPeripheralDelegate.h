#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "central/PeripheralDelegate.h"

// Turns a peripheral's delegate events into stored callbacks, the peripheral
// counterpart of TBCBCentralManagerDelegate: an event whose callback is not set
// is dropped, and the adapter keeps no other state.
class TBCBPeripheralDelegate : public platform::PeripheralDelegate {
public:
    using ServicePtr = std::shared_ptr<platform::Service>;
    using CharacteristicPtr = std::shared_ptr<platform::Characteristic>;
    using DescriptorPtr = std::shared_ptr<platform::Descriptor>;

    using PeripheralBlock = std::function<void(const P&)>;
    using ServicesBlock = std::function<void(const P&, const platform::ServiceList&)>;
    using ErrorBlock = std::function<void(const P&, const E&)>;
    using ServiceBlock = std::function<void(const P&, const ServicePtr&, const E&)>;
    using CharacteristicBlock = std::function<void(const P&, const CharacteristicPtr&, const E&)>;
    using DescriptorBlock = std::function<void(const P&, const DescriptorPtr&, const E&)>;

    TBCBPeripheralDelegate() = default;
    ~TBCBPeripheralDelegate() override;
    TBCBPeripheralDelegate(const TBCBPeripheralDelegate&) = delete;
    TBCBPeripheralDelegate& operator=(const TBCBPeripheralDelegate&) = delete;

    // Clears every callback.
    void resetBlocks();

    const PeripheralBlock& onPeripheralDidUpdateName() const { return onPeripheralDidUpdateName_; }
    void setOnPeripheralDidUpdateName(PeripheralBlock block);
    const ServicesBlock& onPeripheralDidModifyServices() const { return onPeripheralDidModifyServices_; }
    void setOnPeripheralDidModifyServices(ServicesBlock block);
    const ErrorBlock& onPeripheralDidUpdateRSSI() const { return onPeripheralDidUpdateRSSI_; }
    void setOnPeripheralDidUpdateRSSI(ErrorBlock block);
    const ErrorBlock& onPeripheralDidDiscoverServices() const { return onPeripheralDidDiscoverServices_; }
    void setOnPeripheralDidDiscoverServices(ErrorBlock block);
    const ServiceBlock& onPeripheralDidDiscoverIncludedServicesForService() const
    {
        return onPeripheralDidDiscoverIncludedServicesForService_;
    }
    void setOnPeripheralDidDiscoverIncludedServicesForService(ServiceBlock block);
    const ServiceBlock& onPeripheralDidDiscoverCharacteristicsForService() const
    {
        return onPeripheralDidDiscoverCharacteristicsForService_;
    }
    void setOnPeripheralDidDiscoverCharacteristicsForService(ServiceBlock block);
    const CharacteristicBlock& onPeripheralDidUpdateValueForCharacteristic() const
    {
        return onPeripheralDidUpdateValueForCharacteristic_;
    }
    void setOnPeripheralDidUpdateValueForCharacteristic(CharacteristicBlock block);
    const CharacteristicBlock& onPeripheralDidWriteValueForCharacteristic() const
    {
        return onPeripheralDidWriteValueForCharacteristic_;
    }
    void setOnPeripheralDidWriteValueForCharacteristic(CharacteristicBlock block);
    const CharacteristicBlock& onPeripheralDidUpdateNotificationStateForCharacteristic() const
    {
        return onPeripheralDidUpdateNotificationStateForCharacteristic_;
    }
    void setOnPeripheralDidUpdateNotificationStateForCharacteristic(CharacteristicBlock block);
    const CharacteristicBlock& onPeripheralDidDiscoverDescriptorsForCharacteristic() const
    {
        return onPeripheralDidDiscoverDescriptorsForCharacteristic_;
    }
    void setOnPeripheralDidDiscoverDescriptorsForCharacteristic(CharacteristicBlock block);
    const DescriptorBlock& onPeripheralDidUpdateValueForDescriptor() const
    {
        return onPeripheralDidUpdateValueForDescriptor_;
    }
    void setOnPeripheralDidUpdateValueForDescriptor(DescriptorBlock block);
    const DescriptorBlock& onPeripheralDidWriteValueForDescriptor() const
    {
        return onPeripheralDidWriteValueForDescriptor_;
    }
    void setOnPeripheralDidWriteValueForDescriptor(DescriptorBlock block);

    void peripheralDidUpdateName(const P& peripheral) override;
    void peripheralDidModifyServices(const P& peripheral, const platform::ServiceList& services) override;
    void peripheralDidUpdateRSSI(const P& peripheral, const E& error) override;
    void peripheralDidDiscoverServices(const P& peripheral, const E& error) override;
    void peripheralDidDiscoverIncludedServicesForService(const P& peripheral, const ServicePtr& service,
                                                         const E& error) override;
    void peripheralDidDiscoverCharacteristicsForService(const P& peripheral, const ServicePtr& service,
                                                        const E& error) override;
    void peripheralDidUpdateValueForCharacteristic(const P& peripheral, const CharacteristicPtr& characteristic,
                                                   const E& error) override;
    void peripheralDidWriteValueForCharacteristic(const P& peripheral, const CharacteristicPtr& characteristic,
                                                  const E& error) override;
    void peripheralDidUpdateNotificationStateForCharacteristic(const P& peripheral,
                                                               const CharacteristicPtr& characteristic,
                                                               const E& error) override;
    void peripheralDidDiscoverDescriptorsForCharacteristic(const P& peripheral, const CharacteristicPtr& characteristic,
                                                           const E& error) override;
    void peripheralDidUpdateValueForDescriptor(const P& peripheral, const DescriptorPtr& descriptor,
                                               const E& error) override;
    void peripheralDidWriteValueForDescriptor(const P& peripheral, const DescriptorPtr& descriptor,
                                              const E& error) override;

private:
    PeripheralBlock onPeripheralDidUpdateName_;
    ServicesBlock onPeripheralDidModifyServices_;
    ErrorBlock onPeripheralDidUpdateRSSI_;
    ErrorBlock onPeripheralDidDiscoverServices_;
    ServiceBlock onPeripheralDidDiscoverIncludedServicesForService_;
    ServiceBlock onPeripheralDidDiscoverCharacteristicsForService_;
    CharacteristicBlock onPeripheralDidUpdateValueForCharacteristic_;
    CharacteristicBlock onPeripheralDidWriteValueForCharacteristic_;
    CharacteristicBlock onPeripheralDidUpdateNotificationStateForCharacteristic_;
    CharacteristicBlock onPeripheralDidDiscoverDescriptorsForCharacteristic_;
    DescriptorBlock onPeripheralDidUpdateValueForDescriptor_;
    DescriptorBlock onPeripheralDidWriteValueForDescriptor_;
};
