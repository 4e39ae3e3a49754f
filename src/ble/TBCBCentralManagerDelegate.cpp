/*
 * Forwards each event of the Bluetooth central to the block set for it. An event has one slot with
 * its own setter, and the matching centralManager method passes its arguments on to deliverToBlock
 * together with that slot. Setting a block replaces the earlier one, so an event has one listener
 * at a time. TBBeaconScanner fills the state and discovery slots when it is created.
 */
#include "ble/TBCBCentralManagerDelegate.h"

#include <utility>

#include "ble/CallbackDelivery.h"

TBCBCentralManagerDelegate::~TBCBCentralManagerDelegate()
{
    // Runs while the members still exist, so whatever the blocks captured is released here in the
    // order of resetBlocks.
    resetBlocks();
}

void TBCBCentralManagerDelegate::resetBlocks()
{
    // Assigning nullptr destroys the block together with its captures, so an object held strongly
    // by a block is no longer kept alive by it. A new event slot needs its own line here, or its
    // block would survive a reset.
    onCentralManagerDidUpdateState_ = nullptr;
    onCentralManagerWillRestoreState_ = nullptr;
    onCentralManagerDidRetrievePeripherals_ = nullptr;
    onCentralManagerDidRetrieveConnectedPeripherals_ = nullptr;
    onCentralManagerDidDiscoverPeripheral_ = nullptr;
    onCentralManagerDidConnectPeripheral_ = nullptr;
    onCentralManagerDidFailToConnectPeripheral_ = nullptr;
    onCentralManagerDidDisconnectPeripheral_ = nullptr;
}

void TBCBCentralManagerDelegate::setOnCentralManagerDidUpdateState(DidUpdateStateBlock block)
{
    // The block is taken by value and moved in, so the slot owns it; passing an empty block clears
    // the slot.
    onCentralManagerDidUpdateState_ = std::move(block);
}

void TBCBCentralManagerDelegate::setOnCentralManagerWillRestoreState(WillRestoreStateBlock block)
{
    onCentralManagerWillRestoreState_ = std::move(block);
}

void TBCBCentralManagerDelegate::setOnCentralManagerDidRetrievePeripherals(PeripheralsBlock block)
{
    onCentralManagerDidRetrievePeripherals_ = std::move(block);
}

void TBCBCentralManagerDelegate::setOnCentralManagerDidRetrieveConnectedPeripherals(PeripheralsBlock block)
{
    // Takes the same block type as the setter for retrieved peripherals, so the compiler would not
    // notice if the two slots were swapped.
    onCentralManagerDidRetrieveConnectedPeripherals_ = std::move(block);
}

void TBCBCentralManagerDelegate::setOnCentralManagerDidDiscoverPeripheral(DidDiscoverPeripheralBlock block)
{
    onCentralManagerDidDiscoverPeripheral_ = std::move(block);
}

void TBCBCentralManagerDelegate::setOnCentralManagerDidConnectPeripheral(PeripheralBlock block)
{
    onCentralManagerDidConnectPeripheral_ = std::move(block);
}

void TBCBCentralManagerDelegate::setOnCentralManagerDidFailToConnectPeripheral(PeripheralErrorBlock block)
{
    onCentralManagerDidFailToConnectPeripheral_ = std::move(block);
}

void TBCBCentralManagerDelegate::setOnCentralManagerDidDisconnectPeripheral(PeripheralErrorBlock block)
{
    // Shares its block type with the failed-connection slot; only the slot's name keeps the two
    // events apart.
    onCentralManagerDidDisconnectPeripheral_ = std::move(block);
}

void TBCBCentralManagerDelegate::centralManagerDidUpdateState(platform::CentralManager& central)
{
    // The block receives the central itself by reference, so it can read the new state from it, as
    // the scanner does.
    deliverToBlock(onCentralManagerDidUpdateState_, central);
}

void TBCBCentralManagerDelegate::centralManagerWillRestoreState(platform::CentralManager& central,
                                                                const platform::Dictionary& dict)
{
    deliverToBlock(onCentralManagerWillRestoreState_, central, dict);
}

void TBCBCentralManagerDelegate::centralManagerDidRetrievePeripherals(platform::CentralManager& central,
                                                                      const platform::PeripheralList& peripherals)
{
    deliverToBlock(onCentralManagerDidRetrievePeripherals_, central, peripherals);
}

void TBCBCentralManagerDelegate::centralManagerDidRetrieveConnectedPeripherals(
    platform::CentralManager& central, const platform::PeripheralList& peripherals)
{
    deliverToBlock(onCentralManagerDidRetrieveConnectedPeripherals_, central, peripherals);
}

void TBCBCentralManagerDelegate::centralManagerDidDiscoverPeripheral(platform::CentralManager& central,
                                                                     const PeripheralPtr& peripheral,
                                                                     const platform::Dictionary& advertisementData,
                                                                     const std::optional<platform::Number>& RSSI)
{
    // A null peripheral or an absent RSSI is passed on as it is. In the scanner's path the first
    // gives a record without a name and the second a distance of -1.0.
    deliverToBlock(onCentralManagerDidDiscoverPeripheral_, central, peripheral, advertisementData, RSSI);
}

void TBCBCentralManagerDelegate::centralManagerDidConnectPeripheral(platform::CentralManager& central,
                                                                    const PeripheralPtr& peripheral)
{
    deliverToBlock(onCentralManagerDidConnectPeripheral_, central, peripheral);
}

void TBCBCentralManagerDelegate::centralManagerDidFailToConnectPeripheral(platform::CentralManager& central,
                                                                          const PeripheralPtr& peripheral,
                                                                          const OptionalError& error)
{
    deliverToBlock(onCentralManagerDidFailToConnectPeripheral_, central, peripheral, error);
}

void TBCBCentralManagerDelegate::centralManagerDidDisconnectPeripheral(platform::CentralManager& central,
                                                                       const PeripheralPtr& peripheral,
                                                                       const OptionalError& error)
{
    // The error is forwarded even when it is absent, so a block has to check it before reading it.
    deliverToBlock(onCentralManagerDidDisconnectPeripheral_, central, peripheral, error);
}
