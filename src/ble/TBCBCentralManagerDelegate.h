/*
 * Lets the owner of a central answer its events with closures instead of writing a delegate
 * subclass. A setter moves a closure into the slot of one event; when the central raises that
 * event, the matching override hands its arguments, unchanged and in order, to that slot.
 * CentralManager takes its delegate as a weak_ptr, so installing this adapter doesn't keep it
 * alive: the owner must hold a shared_ptr to it for as long as events are wanted. Set the
 * callbacks before the central is started, or its first state event can arrive while the slot is
 * still empty.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "ble/CallbackSlot.h"
#include "central/CentralManager.h"
#include "central/CentralManagerDelegate.h"

// Turns a central's delegate events into stored callbacks, so that the owner
// of the central handles events with closures. Each event goes, with its own
// arguments, to the callback named after it; one whose callback is not set is
// dropped. The adapter keeps no other state and decides nothing.
class TBCBCentralManagerDelegate : public platform::CentralManagerDelegate {
public:
    using Central = platform::CentralManager;
    using PeripheralPtr = std::shared_ptr<platform::Peripheral>;
    using OptionalError = std::optional<platform::Error>;

    using DidUpdateStateBlock = std::function<void(Central&)>;
    using WillRestoreStateBlock = std::function<void(Central&, const platform::Dictionary&)>;
    using PeripheralsBlock = std::function<void(Central&, const platform::PeripheralList&)>;
    using DidDiscoverPeripheralBlock = std::function<void(Central&, const PeripheralPtr&, const platform::Dictionary&,
                                                          const std::optional<platform::Number>&)>;
    using PeripheralBlock = std::function<void(Central&, const PeripheralPtr&)>;
    using PeripheralErrorBlock = std::function<void(Central&, const PeripheralPtr&, const OptionalError&)>;

    TBCBCentralManagerDelegate() = default;
    // Clears the callbacks in the destructor body, while all the slots still exist, rather than
    // leaving it to member destruction, which takes the slots apart one by one in reverse order of
    // declaration.
    ~TBCBCentralManagerDelegate() override { resetBlocks(); }
    // Deleting the copy operations also keeps the compiler from generating moves, so a set of
    // callbacks stays with the one object that was given to the central.
    TBCBCentralManagerDelegate(const TBCBCentralManagerDelegate&) = delete;
    TBCBCentralManagerDelegate& operator=(const TBCBCentralManagerDelegate&) = delete;

    // Clears every callback.
    void resetBlocks()
    {
        // The slots are listed by hand: a slot added to the class must be added here too, or its
        // callback survives a reset.
        resetSlots(didUpdateState_, willRestoreState_, didRetrievePeripherals_, didRetrieveConnectedPeripherals_,
                   didDiscoverPeripheral_, didConnectPeripheral_, didFailToConnectPeripheral_,
                   didDisconnectPeripheral_);
    }

    // The getters return a reference, not a copy. A caller that needs the callback beyond a later
    // set or reset should copy the std::function.
    const DidUpdateStateBlock& onCentralManagerDidUpdateState() const { return didUpdateState_.block(); }
    // The setters take the block by value and move it on, so a temporary lambda is never copied
    // and a named std::function is copied once, at the call.
    void setOnCentralManagerDidUpdateState(DidUpdateStateBlock block) { didUpdateState_.set(std::move(block)); }
    const WillRestoreStateBlock& onCentralManagerWillRestoreState() const { return willRestoreState_.block(); }
    void setOnCentralManagerWillRestoreState(WillRestoreStateBlock block) { willRestoreState_.set(std::move(block)); }
    const PeripheralsBlock& onCentralManagerDidRetrievePeripherals() const { return didRetrievePeripherals_.block(); }
    // Shares PeripheralsBlock with the retrieve-connected event, so the compiler can't notice if a
    // closure is given to the wrong one of the two setters.
    void setOnCentralManagerDidRetrievePeripherals(PeripheralsBlock block)
    {
        didRetrievePeripherals_.set(std::move(block));
    }
    const PeripheralsBlock& onCentralManagerDidRetrieveConnectedPeripherals() const
    {
        return didRetrieveConnectedPeripherals_.block();
    }
    void setOnCentralManagerDidRetrieveConnectedPeripherals(PeripheralsBlock block)
    {
        didRetrieveConnectedPeripherals_.set(std::move(block));
    }
    const DidDiscoverPeripheralBlock& onCentralManagerDidDiscoverPeripheral() const
    {
        return didDiscoverPeripheral_.block();
    }
    // The only block type here with four parameters; its last one is optional, so a closure has to
    // check it before reading the signal strength.
    void setOnCentralManagerDidDiscoverPeripheral(DidDiscoverPeripheralBlock block)
    {
        didDiscoverPeripheral_.set(std::move(block));
    }
    const PeripheralBlock& onCentralManagerDidConnectPeripheral() const { return didConnectPeripheral_.block(); }
    void setOnCentralManagerDidConnectPeripheral(PeripheralBlock block) { didConnectPeripheral_.set(std::move(block)); }
    const PeripheralErrorBlock& onCentralManagerDidFailToConnectPeripheral() const
    {
        return didFailToConnectPeripheral_.block();
    }
    // Connection failures and disconnections have the same block type but separate slots, so
    // handling both takes two calls, even when the same closure serves for both.
    void setOnCentralManagerDidFailToConnectPeripheral(PeripheralErrorBlock block)
    {
        didFailToConnectPeripheral_.set(std::move(block));
    }
    const PeripheralErrorBlock& onCentralManagerDidDisconnectPeripheral() const
    {
        return didDisconnectPeripheral_.block();
    }
    void setOnCentralManagerDidDisconnectPeripheral(PeripheralErrorBlock block)
    {
        didDisconnectPeripheral_.set(std::move(block));
    }

    // The one event that is pure virtual in the base class: without this override the adapter
    // could not be instantiated. The others replace empty default bodies.
    void centralManagerDidUpdateState(Central& central) override { didUpdateState_(central); }
    void centralManagerWillRestoreState(Central& central, const platform::Dictionary& dict) override
    {
        willRestoreState_(central, dict);
    }
    void centralManagerDidRetrievePeripherals(Central& central, const platform::PeripheralList& peripherals) override
    {
        didRetrievePeripherals_(central, peripherals);
    }
    void centralManagerDidRetrieveConnectedPeripherals(Central& central,
                                                       const platform::PeripheralList& peripherals) override
    {
        didRetrieveConnectedPeripherals_(central, peripherals);
    }
    // The RSSI goes through as the optional it came in, so a missing reading stays distinguishable
    // from a reading of 0.
    void centralManagerDidDiscoverPeripheral(Central& central, const PeripheralPtr& peripheral,
                                             const platform::Dictionary& advertisementData,
                                             const std::optional<platform::Number>& RSSI) override
    {
        didDiscoverPeripheral_(central, peripheral, advertisementData, RSSI);
    }
    // The peripheral arrives as a reference to a shared_ptr: a closure that needs it after
    // returning must copy the pointer. The central is a plain reference and gives no ownership at
    // all.
    void centralManagerDidConnectPeripheral(Central& central, const PeripheralPtr& peripheral) override
    {
        didConnectPeripheral_(central, peripheral);
    }
    void centralManagerDidFailToConnectPeripheral(Central& central, const PeripheralPtr& peripheral,
                                                  const OptionalError& error) override
    {
        didFailToConnectPeripheral_(central, peripheral, error);
    }
    // The error is passed on without being looked at, so telling a disconnection with an error
    // from one without is up to the closure.
    void centralManagerDidDisconnectPeripheral(Central& central, const PeripheralPtr& peripheral,
                                               const OptionalError& error) override
    {
        didDisconnectPeripheral_(central, peripheral, error);
    }

private:
    CallbackSlot<DidUpdateStateBlock> didUpdateState_;
    CallbackSlot<WillRestoreStateBlock> willRestoreState_;
    CallbackSlot<PeripheralsBlock> didRetrievePeripherals_;
    CallbackSlot<PeripheralsBlock> didRetrieveConnectedPeripherals_;
    CallbackSlot<DidDiscoverPeripheralBlock> didDiscoverPeripheral_;
    CallbackSlot<PeripheralBlock> didConnectPeripheral_;
    CallbackSlot<PeripheralErrorBlock> didFailToConnectPeripheral_;
    CallbackSlot<PeripheralErrorBlock> didDisconnectPeripheral_;
};
