#include "central/simulated/SimulatedCentralManager.h"

#include "central/CentralManagerDelegate.h"
#include "central/simulated/SimulatedRadio.h"
#include "core/RunLoop.h"

namespace platform {

SimulatedCentralManager::SimulatedCentralManager(std::shared_ptr<SimulatedRadio> radio,
                                                 std::weak_ptr<CentralManagerDelegate> delegate)
    : radio_(std::move(radio)), endpoint_(std::make_shared<Endpoint>(*this, std::move(delegate)))
{
    radio_->attach(endpoint_);
}

SimulatedCentralManager::~SimulatedCentralManager()
{
    endpoint_->detach();
}

ManagerState SimulatedCentralManager::state() const
{
    return endpoint_->state();
}

void SimulatedCentralManager::scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>& services,
                                                             const std::optional<Dictionary>& options)
{
    radio_->recordScanStart(services);
    endpoint_->startScan(allowsDuplicates(options));
}

void SimulatedCentralManager::stopScan()
{
    radio_->recordScanStop();
    endpoint_->stopScan();
}

bool SimulatedCentralManager::isScanning() const
{
    return endpoint_->isScanning();
}

void SimulatedCentralManager::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    endpoint_->setDelegate(std::move(delegate));
}

SimulatedCentralManager::Endpoint::Endpoint(SimulatedCentralManager& central,
                                            std::weak_ptr<CentralManagerDelegate> delegate)
    : central_(&central), delegate_(std::move(delegate))
{
}

void SimulatedCentralManager::Endpoint::postState(ManagerState state)
{
    std::uint64_t sequence = 0;
    {
        std::lock_guard lock(mutex_);
        sequence = ++postedStates_;
    }
    RunLoop::main().post([weak = weak_from_this(), sequence, state] {
        if (auto endpoint = weak.lock()) {
            endpoint->deliverState(sequence, state);
        }
    });
}

void SimulatedCentralManager::Endpoint::postDiscovery(const std::shared_ptr<Peripheral>& peripheral,
                                                      const Dictionary& advertisementData,
                                                      const std::optional<Number>& RSSI)
{
    if (!isScanning()) {
        return;
    }
    RunLoop::main().post([weak = weak_from_this(), peripheral, advertisementData, RSSI] {
        if (auto endpoint = weak.lock()) {
            endpoint->deliverDiscovery(peripheral, advertisementData, RSSI);
        }
    });
}

ManagerState SimulatedCentralManager::Endpoint::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

bool SimulatedCentralManager::Endpoint::isScanning() const
{
    std::lock_guard lock(mutex_);
    return scanning_;
}

void SimulatedCentralManager::Endpoint::startScan(bool allowDuplicates)
{
    std::lock_guard lock(mutex_);
    scanning_ = state_ == ManagerStatePoweredOn;
    allowDuplicates_ = allowDuplicates;
    reported_.clear();
}

void SimulatedCentralManager::Endpoint::stopScan()
{
    std::lock_guard lock(mutex_);
    scanning_ = false;
}

void SimulatedCentralManager::Endpoint::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void SimulatedCentralManager::Endpoint::detach()
{
    std::lock_guard lock(mutex_);
    central_ = nullptr;
    delegate_.reset();
    scanning_ = false;
}

void SimulatedCentralManager::Endpoint::deliverState(std::uint64_t sequence, ManagerState state)
{
    SimulatedCentralManager* central = nullptr;
    std::shared_ptr<CentralManagerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (sequence <= deliveredState_) {
            return;
        }
        deliveredState_ = sequence;
        state_ = state;
        scanning_ = scanning_ && state == ManagerStatePoweredOn;
        central = central_;
        delegate = delegate_.lock();
    }
    if (central != nullptr && delegate) {
        delegate->centralManagerDidUpdateState(*central);
    }
}

void SimulatedCentralManager::Endpoint::deliverDiscovery(const std::shared_ptr<Peripheral>& peripheral,
                                                         const Dictionary& advertisementData,
                                                         const std::optional<Number>& RSSI)
{
    SimulatedCentralManager* central = nullptr;
    std::shared_ptr<CentralManagerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        central = central_;
        delegate = delegate_.lock();
        if (!scanning_ || central == nullptr || !delegate) {
            return;
        }
        // Only what is delivered counts as reported.
        if (peripheral && !reported_.insert(peripheral->identifier()).second && !allowDuplicates_) {
            return;
        }
    }
    delegate->centralManagerDidDiscoverPeripheral(*central, peripheral, advertisementData, RSSI);
}

}  // namespace platform
