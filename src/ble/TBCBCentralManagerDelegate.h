#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "central/CentralManager.h"
#include "central/CentralManagerDelegate.h"

// Turns a central's delegate events into stored callbacks, so that the owner
// of the central handles events with closures. An event whose callback is not
// set is dropped; the adapter keeps no other state and decides nothing.
class TBCBCentralManagerDelegate : public platform::CentralManagerDelegate {
public:
    using PeripheralPtr = std::shared_ptr<platform::Peripheral>;
    using OptionalError = std::optional<platform::Error>;

    using DidUpdateStateBlock = std::function<void(platform::CentralManager&)>;
    using WillRestoreStateBlock = std::function<void(platform::CentralManager&, const platform::Dictionary&)>;
    using PeripheralsBlock = std::function<void(platform::CentralManager&, const platform::PeripheralList&)>;
    using DidDiscoverPeripheralBlock =
        std::function<void(platform::CentralManager&, const PeripheralPtr&, const platform::Dictionary&,
                           const std::optional<platform::Number>&)>;
    using PeripheralBlock = std::function<void(platform::CentralManager&, const PeripheralPtr&)>;
    using PeripheralErrorBlock =
        std::function<void(platform::CentralManager&, const PeripheralPtr&, const OptionalError&)>;

    TBCBCentralManagerDelegate() = default;
    ~TBCBCentralManagerDelegate() override;
    TBCBCentralManagerDelegate(const TBCBCentralManagerDelegate&) = delete;
    TBCBCentralManagerDelegate& operator=(const TBCBCentralManagerDelegate&) = delete;

    // Clears every callback.
    void resetBlocks();

    const DidUpdateStateBlock& onCentralManagerDidUpdateState() const { return onCentralManagerDidUpdateState_; }
    void setOnCentralManagerDidUpdateState(DidUpdateStateBlock block);
    const WillRestoreStateBlock& onCentralManagerWillRestoreState() const { return onCentralManagerWillRestoreState_; }
    void setOnCentralManagerWillRestoreState(WillRestoreStateBlock block);
    const PeripheralsBlock& onCentralManagerDidRetrievePeripherals() const
    {
        return onCentralManagerDidRetrievePeripherals_;
    }
    void setOnCentralManagerDidRetrievePeripherals(PeripheralsBlock block);
    const PeripheralsBlock& onCentralManagerDidRetrieveConnectedPeripherals() const
    {
        return onCentralManagerDidRetrieveConnectedPeripherals_;
    }
    void setOnCentralManagerDidRetrieveConnectedPeripherals(PeripheralsBlock block);
    const DidDiscoverPeripheralBlock& onCentralManagerDidDiscoverPeripheral() const
    {
        return onCentralManagerDidDiscoverPeripheral_;
    }
    void setOnCentralManagerDidDiscoverPeripheral(DidDiscoverPeripheralBlock block);
    const PeripheralBlock& onCentralManagerDidConnectPeripheral() const
    {
        return onCentralManagerDidConnectPeripheral_;
    }
    void setOnCentralManagerDidConnectPeripheral(PeripheralBlock block);
    const PeripheralErrorBlock& onCentralManagerDidFailToConnectPeripheral() const
    {
        return onCentralManagerDidFailToConnectPeripheral_;
    }
    void setOnCentralManagerDidFailToConnectPeripheral(PeripheralErrorBlock block);
    const PeripheralErrorBlock& onCentralManagerDidDisconnectPeripheral() const
    {
        return onCentralManagerDidDisconnectPeripheral_;
    }
    void setOnCentralManagerDidDisconnectPeripheral(PeripheralErrorBlock block);

    void centralManagerDidUpdateState(platform::CentralManager& central) override;
    void centralManagerWillRestoreState(platform::CentralManager& central, const platform::Dictionary& dict) override;
    void centralManagerDidRetrievePeripherals(platform::CentralManager& central,
                                              const platform::PeripheralList& peripherals) override;
    void centralManagerDidRetrieveConnectedPeripherals(platform::CentralManager& central,
                                                       const platform::PeripheralList& peripherals) override;
    void centralManagerDidDiscoverPeripheral(platform::CentralManager& central, const PeripheralPtr& peripheral,
                                             const platform::Dictionary& advertisementData,
                                             const std::optional<platform::Number>& RSSI) override;
    void centralManagerDidConnectPeripheral(platform::CentralManager& central,
                                            const PeripheralPtr& peripheral) override;
    void centralManagerDidFailToConnectPeripheral(platform::CentralManager& central, const PeripheralPtr& peripheral,
                                                  const OptionalError& error) override;
    void centralManagerDidDisconnectPeripheral(platform::CentralManager& central, const PeripheralPtr& peripheral,
                                               const OptionalError& error) override;

private:
    DidUpdateStateBlock onCentralManagerDidUpdateState_;
    WillRestoreStateBlock onCentralManagerWillRestoreState_;
    PeripheralsBlock onCentralManagerDidRetrievePeripherals_;
    PeripheralsBlock onCentralManagerDidRetrieveConnectedPeripherals_;
    DidDiscoverPeripheralBlock onCentralManagerDidDiscoverPeripheral_;
    PeripheralBlock onCentralManagerDidConnectPeripheral_;
    PeripheralErrorBlock onCentralManagerDidFailToConnectPeripheral_;
    PeripheralErrorBlock onCentralManagerDidDisconnectPeripheral_;
};
