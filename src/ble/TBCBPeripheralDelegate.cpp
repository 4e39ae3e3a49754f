/*
 * Keeps one closure for each peripheral event and passes incoming events to them. The setters fill
 * the members, the event methods give the member and the event's arguments to deliverToBlock, and
 * resetBlocks, which the destructor also calls, empties them all. The members don't depend on each
 * other, so they can be set in any order and replaced singly. A closure sees only events that
 * arrive after it was set, since nothing is recorded for later.
 */
#include "ble/TBCBPeripheralDelegate.h"

#include <utility>

#include "ble/CallbackDelivery.h"

// Empties the closures while all the members still exist, before the members themselves are
// destroyed.
TBCBPeripheralDelegate::~TBCBPeripheralDelegate()
{
    resetBlocks();
}

// Assigning nullptr empties a std::function and destroys the closure it held, along with whatever
// that closure captured. An object kept alive only by such a capture therefore goes away here.
// Each new callback member needs its own line in this list.
void TBCBPeripheralDelegate::resetBlocks()
{
    onPeripheralDidUpdateName_ = nullptr;
    onPeripheralDidModifyServices_ = nullptr;
    onPeripheralDidUpdateRSSI_ = nullptr;
    onPeripheralDidDiscoverServices_ = nullptr;
    onPeripheralDidDiscoverIncludedServicesForService_ = nullptr;
    onPeripheralDidDiscoverCharacteristicsForService_ = nullptr;
    onPeripheralDidUpdateValueForCharacteristic_ = nullptr;
    onPeripheralDidWriteValueForCharacteristic_ = nullptr;
    onPeripheralDidUpdateNotificationStateForCharacteristic_ = nullptr;
    onPeripheralDidDiscoverDescriptorsForCharacteristic_ = nullptr;
    onPeripheralDidUpdateValueForDescriptor_ = nullptr;
    onPeripheralDidWriteValueForDescriptor_ = nullptr;
}

// Replaces the previous closure instead of adding a second listener. An empty block is accepted
// and has the same effect on this member as resetBlocks.
void TBCBPeripheralDelegate::setOnPeripheralDidUpdateName(PeripheralBlock block)
{
    onPeripheralDidUpdateName_ = std::move(block);
}

void TBCBPeripheralDelegate::setOnPeripheralDidModifyServices(ServicesBlock block)
{
    onPeripheralDidModifyServices_ = std::move(block);
}

// Takes an ErrorBlock, the same type as for service discovery, so mixing up the two setters would
// still compile.
void TBCBPeripheralDelegate::setOnPeripheralDidUpdateRSSI(ErrorBlock block)
{
    onPeripheralDidUpdateRSSI_ = std::move(block);
}

void TBCBPeripheralDelegate::setOnPeripheralDidDiscoverServices(ErrorBlock block)
{
    onPeripheralDidDiscoverServices_ = std::move(block);
}

// Included services and characteristics are both found for a given service and share ServiceBlock;
// which event a closure serves depends only on the setter used.
void TBCBPeripheralDelegate::setOnPeripheralDidDiscoverIncludedServicesForService(ServiceBlock block)
{
    onPeripheralDidDiscoverIncludedServicesForService_ = std::move(block);
}

void TBCBPeripheralDelegate::setOnPeripheralDidDiscoverCharacteristicsForService(ServiceBlock block)
{
    onPeripheralDidDiscoverCharacteristicsForService_ = std::move(block);
}

// Receives value updates for every characteristic of the peripheral: there is one closure, not one
// per characteristic, so it has to tell them apart by its characteristic argument.
void TBCBPeripheralDelegate::setOnPeripheralDidUpdateValueForCharacteristic(CharacteristicBlock block)
{
    onPeripheralDidUpdateValueForCharacteristic_ = std::move(block);
}

void TBCBPeripheralDelegate::setOnPeripheralDidWriteValueForCharacteristic(CharacteristicBlock block)
{
    onPeripheralDidWriteValueForCharacteristic_ = std::move(block);
}

void TBCBPeripheralDelegate::setOnPeripheralDidUpdateNotificationStateForCharacteristic(CharacteristicBlock block)
{
    onPeripheralDidUpdateNotificationStateForCharacteristic_ = std::move(block);
}

void TBCBPeripheralDelegate::setOnPeripheralDidDiscoverDescriptorsForCharacteristic(CharacteristicBlock block)
{
    onPeripheralDidDiscoverDescriptorsForCharacteristic_ = std::move(block);
}

// Like the characteristic closures, this one serves all descriptors and picks the one concerned
// from its argument.
void TBCBPeripheralDelegate::setOnPeripheralDidUpdateValueForDescriptor(DescriptorBlock block)
{
    onPeripheralDidUpdateValueForDescriptor_ = std::move(block);
}

void TBCBPeripheralDelegate::setOnPeripheralDidWriteValueForDescriptor(DescriptorBlock block)
{
    onPeripheralDidWriteValueForDescriptor_ = std::move(block);
}

// The pattern of all the event methods: the stored block goes first, then the event's arguments in
// the order in which the block type declares them.
void TBCBPeripheralDelegate::peripheralDidUpdateName(const P& peripheral)
{
    deliverToBlock(onPeripheralDidUpdateName_, peripheral);
}

void TBCBPeripheralDelegate::peripheralDidModifyServices(const P& peripheral, const platform::ServiceList& services)
{
    deliverToBlock(onPeripheralDidModifyServices_, peripheral, services);
}

// Only the peripheral and the error are delivered. The block gets no signal strength as an
// argument.
void TBCBPeripheralDelegate::peripheralDidUpdateRSSI(const P& peripheral, const E& error)
{
    deliverToBlock(onPeripheralDidUpdateRSSI_, peripheral, error);
}

void TBCBPeripheralDelegate::peripheralDidDiscoverServices(const P& peripheral, const E& error)
{
    deliverToBlock(onPeripheralDidDiscoverServices_, peripheral, error);
}

// The service is passed along with the peripheral, so that a closure can match the result to its
// request when several services are being explored at once.
void TBCBPeripheralDelegate::peripheralDidDiscoverIncludedServicesForService(const P& peripheral,
                                                                             const ServicePtr& service, const E& error)
{
    deliverToBlock(onPeripheralDidDiscoverIncludedServicesForService_, peripheral, service, error);
}

void TBCBPeripheralDelegate::peripheralDidDiscoverCharacteristicsForService(const P& peripheral,
                                                                            const ServicePtr& service, const E& error)
{
    deliverToBlock(onPeripheralDidDiscoverCharacteristicsForService_, peripheral, service, error);
}

// Errors take the same route as successes: the closure is called either way and must look at the
// error itself before relying on the characteristic's value.
void TBCBPeripheralDelegate::peripheralDidUpdateValueForCharacteristic(const P& peripheral,
                                                                       const CharacteristicPtr& characteristic,
                                                                       const E& error)
{
    deliverToBlock(onPeripheralDidUpdateValueForCharacteristic_, peripheral, characteristic, error);
}

void TBCBPeripheralDelegate::peripheralDidWriteValueForCharacteristic(const P& peripheral,
                                                                      const CharacteristicPtr& characteristic,
                                                                      const E& error)
{
    deliverToBlock(onPeripheralDidWriteValueForCharacteristic_, peripheral, characteristic, error);
}

// Four events carry a characteristic and an error, so a wrong member name here would compile and
// send the event to another closure. The member must match the method's name.
void TBCBPeripheralDelegate::peripheralDidUpdateNotificationStateForCharacteristic(
    const P& peripheral, const CharacteristicPtr& characteristic, const E& error)
{
    deliverToBlock(onPeripheralDidUpdateNotificationStateForCharacteristic_, peripheral, characteristic, error);
}

void TBCBPeripheralDelegate::peripheralDidDiscoverDescriptorsForCharacteristic(const P& peripheral,
                                                                               const CharacteristicPtr& characteristic,
                                                                               const E& error)
{
    deliverToBlock(onPeripheralDidDiscoverDescriptorsForCharacteristic_, peripheral, characteristic, error);
}

void TBCBPeripheralDelegate::peripheralDidUpdateValueForDescriptor(const P& peripheral, const DescriptorPtr& descriptor,
                                                                   const E& error)
{
    deliverToBlock(onPeripheralDidUpdateValueForDescriptor_, peripheral, descriptor, error);
}

// Value updates and writes of a descriptor have separate members, so a closure set for one is not
// told of the other.
void TBCBPeripheralDelegate::peripheralDidWriteValueForDescriptor(const P& peripheral, const DescriptorPtr& descriptor,
                                                                  const E& error)
{
    deliverToBlock(onPeripheralDidWriteValueForDescriptor_, peripheral, descriptor, error);
}
