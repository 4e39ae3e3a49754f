/*
 * Lets the owner of a peripheral handle its events with closures, one slot for each event. A
 * setter fills a slot, the override for the event calls it with the arguments it was given, and
 * resetBlocks clears the slots together. The block types follow the subject of the event, whether
 * the peripheral alone, a service, a characteristic or a descriptor, so several events share a
 * type and only the slot tells them apart. When adding an event, keep the setter, getter,
 * override, slot and reset list in step.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ble/CallbackSlot.h"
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
    // Clears the slots before member destruction begins, so that no callback is released while
    // some of the slots are already gone.
    ~TBCBPeripheralDelegate() override { resetBlocks(); }
    // Non-copyable, and therefore not movable either: two adapters can't end up sharing copies of
    // the same closures and their captured state.
    TBCBPeripheralDelegate(const TBCBPeripheralDelegate&) = delete;
    TBCBPeripheralDelegate& operator=(const TBCBPeripheralDelegate&) = delete;

    // Clears every callback.
    void resetBlocks()
    {
        // This list has to name each slot declared below. One left out would keep its closure, and
        // all that the closure captured, after a reset.
        resetSlots(didUpdateName_, didModifyServices_, didUpdateRSSI_, didDiscoverServices_,
                   didDiscoverIncludedServices_, didDiscoverCharacteristics_, didUpdateCharacteristicValue_,
                   didWriteCharacteristicValue_, didUpdateNotificationState_, didDiscoverDescriptors_,
                   didUpdateDescriptorValue_, didWriteDescriptorValue_);
    }

    // Returns a reference into the adapter's state, useful for testing whether a callback is set;
    // copy it to keep it past the next change of the slot.
    const PeripheralBlock& onPeripheralDidUpdateName() const { return didUpdateName_.block(); }
    // Moving the by-value parameter avoids a second copy of the closure. Setting again replaces
    // the earlier callback, so two listeners need one closure that calls both.
    void setOnPeripheralDidUpdateName(PeripheralBlock block) { didUpdateName_.set(std::move(block)); }
    const ServicesBlock& onPeripheralDidModifyServices() const { return didModifyServices_.block(); }
    // The closure receives a list of services by const reference; it should copy the list if it
    // needs it after returning.
    void setOnPeripheralDidModifyServices(ServicesBlock block) { didModifyServices_.set(std::move(block)); }
    const ErrorBlock& onPeripheralDidUpdateRSSI() const { return didUpdateRSSI_.block(); }
    // An ErrorBlock has no parameter for the signal strength, only for the peripheral and the
    // error.
    void setOnPeripheralDidUpdateRSSI(ErrorBlock block) { didUpdateRSSI_.set(std::move(block)); }
    const ErrorBlock& onPeripheralDidDiscoverServices() const { return didDiscoverServices_.block(); }
    void setOnPeripheralDidDiscoverServices(ErrorBlock block) { didDiscoverServices_.set(std::move(block)); }
    const ServiceBlock& onPeripheralDidDiscoverIncludedServicesForService() const
    {
        return didDiscoverIncludedServices_.block();
    }
    // The slot's name drops the "ForService" ending of the event; the service still reaches the
    // closure as its second argument.
    void setOnPeripheralDidDiscoverIncludedServicesForService(ServiceBlock block)
    {
        didDiscoverIncludedServices_.set(std::move(block));
    }
    const ServiceBlock& onPeripheralDidDiscoverCharacteristicsForService() const
    {
        return didDiscoverCharacteristics_.block();
    }
    // Discovery is reported per service, so after asking for several services a closure should
    // expect to be called for each and use the service argument to keep count.
    void setOnPeripheralDidDiscoverCharacteristicsForService(ServiceBlock block)
    {
        didDiscoverCharacteristics_.set(std::move(block));
    }
    const CharacteristicBlock& onPeripheralDidUpdateValueForCharacteristic() const
    {
        return didUpdateCharacteristicValue_.block();
    }
    // In the slot names the subject moves ahead of "Value": the event
    // DidUpdateValueForCharacteristic is kept in didUpdateCharacteristicValue_, and the descriptor
    // slots follow the same scheme.
    void setOnPeripheralDidUpdateValueForCharacteristic(CharacteristicBlock block)
    {
        didUpdateCharacteristicValue_.set(std::move(block));
    }
    const CharacteristicBlock& onPeripheralDidWriteValueForCharacteristic() const
    {
        return didWriteCharacteristicValue_.block();
    }
    // Separate from the value-update slot, so a closure that should follow both reads and writes
    // has to be set twice.
    void setOnPeripheralDidWriteValueForCharacteristic(CharacteristicBlock block)
    {
        didWriteCharacteristicValue_.set(std::move(block));
    }
    const CharacteristicBlock& onPeripheralDidUpdateNotificationStateForCharacteristic() const
    {
        return didUpdateNotificationState_.block();
    }
    // Reports changes to the notification state itself; the values that come in go to the
    // value-update callback.
    void setOnPeripheralDidUpdateNotificationStateForCharacteristic(CharacteristicBlock block)
    {
        didUpdateNotificationState_.set(std::move(block));
    }
    const CharacteristicBlock& onPeripheralDidDiscoverDescriptorsForCharacteristic() const
    {
        return didDiscoverDescriptors_.block();
    }
    // Descriptors are found per characteristic, hence a CharacteristicBlock here and not a
    // DescriptorBlock, which is for events about a single descriptor.
    void setOnPeripheralDidDiscoverDescriptorsForCharacteristic(CharacteristicBlock block)
    {
        didDiscoverDescriptors_.set(std::move(block));
    }
    const DescriptorBlock& onPeripheralDidUpdateValueForDescriptor() const { return didUpdateDescriptorValue_.block(); }
    // One callback serves all descriptors of all characteristics, so the closure must use its
    // descriptor argument to find out which was updated.
    void setOnPeripheralDidUpdateValueForDescriptor(DescriptorBlock block)
    {
        didUpdateDescriptorValue_.set(std::move(block));
    }
    const DescriptorBlock& onPeripheralDidWriteValueForDescriptor() const { return didWriteDescriptorValue_.block(); }
    void setOnPeripheralDidWriteValueForDescriptor(DescriptorBlock block)
    {
        didWriteDescriptorValue_.set(std::move(block));
    }

    // The slot is called directly on the thread that raises the event: the adapter doesn't queue
    // or switch threads, and a slow closure holds up the caller.
    void peripheralDidUpdateName(const P& peripheral) override { didUpdateName_(peripheral); }
    void peripheralDidModifyServices(const P& peripheral, const platform::ServiceList& services) override
    {
        didModifyServices_(peripheral, services);
    }
    // The error goes to the closure as it came, and the closure is called whether or not the event
    // reports a failure.
    void peripheralDidUpdateRSSI(const P& peripheral, const E& error) override { didUpdateRSSI_(peripheral, error); }
    void peripheralDidDiscoverServices(const P& peripheral, const E& error) override
    {
        didDiscoverServices_(peripheral, error);
    }
    // Service, characteristic and descriptor pointers are passed as references to shared_ptr, so a
    // closure that stores one must copy it to share ownership.
    void peripheralDidDiscoverIncludedServicesForService(const P& peripheral, const ServicePtr& service,
                                                         const E& error) override
    {
        didDiscoverIncludedServices_(peripheral, service, error);
    }
    void peripheralDidDiscoverCharacteristicsForService(const P& peripheral, const ServicePtr& service,
                                                        const E& error) override
    {
        didDiscoverCharacteristics_(peripheral, service, error);
    }
    // The characteristic events all have the same parameters, so the compiler would accept any of
    // their slots here; only the name ties the override to the right one.
    void peripheralDidUpdateValueForCharacteristic(const P& peripheral, const CharacteristicPtr& characteristic,
                                                   const E& error) override
    {
        didUpdateCharacteristicValue_(peripheral, characteristic, error);
    }
    void peripheralDidWriteValueForCharacteristic(const P& peripheral, const CharacteristicPtr& characteristic,
                                                  const E& error) override
    {
        didWriteCharacteristicValue_(peripheral, characteristic, error);
    }
    // A failure to change the state arrives through this same callback, with the error set, rather
    // than through a separate event.
    void peripheralDidUpdateNotificationStateForCharacteristic(const P& peripheral,
                                                               const CharacteristicPtr& characteristic,
                                                               const E& error) override
    {
        didUpdateNotificationState_(peripheral, characteristic, error);
    }
    void peripheralDidDiscoverDescriptorsForCharacteristic(const P& peripheral, const CharacteristicPtr& characteristic,
                                                           const E& error) override
    {
        didDiscoverDescriptors_(peripheral, characteristic, error);
    }
    // Uses the descriptor slot, not the characteristic one: a closure set for characteristic
    // values hears nothing of descriptor updates.
    void peripheralDidUpdateValueForDescriptor(const P& peripheral, const DescriptorPtr& descriptor,
                                               const E& error) override
    {
        didUpdateDescriptorValue_(peripheral, descriptor, error);
    }
    void peripheralDidWriteValueForDescriptor(const P& peripheral, const DescriptorPtr& descriptor,
                                              const E& error) override
    {
        didWriteDescriptorValue_(peripheral, descriptor, error);
    }

private:
    // Each slot's block type must match the arguments its override passes, so a changed event
    // signature means changing the alias, the override and the slot together.
    CallbackSlot<PeripheralBlock> didUpdateName_;
    CallbackSlot<ServicesBlock> didModifyServices_;
    CallbackSlot<ErrorBlock> didUpdateRSSI_;
    CallbackSlot<ErrorBlock> didDiscoverServices_;
    CallbackSlot<ServiceBlock> didDiscoverIncludedServices_;
    CallbackSlot<ServiceBlock> didDiscoverCharacteristics_;
    CallbackSlot<CharacteristicBlock> didUpdateCharacteristicValue_;
    CallbackSlot<CharacteristicBlock> didWriteCharacteristicValue_;
    CallbackSlot<CharacteristicBlock> didUpdateNotificationState_;
    CallbackSlot<CharacteristicBlock> didDiscoverDescriptors_;
    CallbackSlot<DescriptorBlock> didUpdateDescriptorValue_;
    CallbackSlot<DescriptorBlock> didWriteDescriptorValue_;
};
