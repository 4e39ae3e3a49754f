/*
 * Connects a central to a simulated radio through an Endpoint that holds the state, the scan flags
 * and the delegate delivery. The radio posts state changes and advertisements to the endpoint from
 * any thread; CentralEventDelivery later runs deliverState or deliverDiscovery, which update the
 * flags under the mutex and then call the delegate. The manager's own methods mostly forward to
 * the endpoint. start() must come first, since the radio does not know the endpoint before it.
 */
#include "central/simulated/SimulatedCentralManager.h"

#include "central/CentralManagerDelegate.h"
#include "central/simulated/SimulatedRadio.h"

namespace platform {

SimulatedCentralManager::SimulatedCentralManager(std::shared_ptr<SimulatedRadio> radio,
                                                 std::weak_ptr<CentralManagerDelegate> delegate)
    : radio_(std::move(radio)), endpoint_(std::make_shared<Endpoint>(*this, std::move(delegate)))
{
}

SimulatedCentralManager::~SimulatedCentralManager()
{
    endpoint_->detach();
}

void SimulatedCentralManager::start()
{
    radio_->attach(endpoint_);
}

ManagerState SimulatedCentralManager::state() const
{
    return endpoint_->state();
}

// The radio records the request even if the endpoint then declines to scan. The services go no
// further than that record: they do not filter what is discovered.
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
    : central_(central), delivery_(std::make_shared<CentralEventDelivery>(std::move(delegate)))
{
}

// The state changes when the event is delivered, not here, so state() agrees with what the
// delegate has been told.
void SimulatedCentralManager::Endpoint::postState(ManagerState state)
{
    delivery_->post([this, state](CentralManagerDelegate* delegate) { deliverState(state, delegate); });
}

void SimulatedCentralManager::Endpoint::postDiscovery(const std::shared_ptr<Peripheral>& peripheral,
                                                      const Dictionary& advertisementData,
                                                      const std::optional<Number>& RSSI)
{
    // An advertisement sent while no scan runs is lost, even if a scan starts before the main loop
    // gets to it. Delivery checks again, because the scan may also stop in between.
    if (!isScanning()) {
        return;
    }
    delivery_->post([this, peripheral, advertisementData, RSSI](CentralManagerDelegate* delegate) {
        deliverDiscovery(peripheral, advertisementData, RSSI, delegate);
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

// A request made before the powered-on state is delivered is not remembered; the caller has to
// scan again after that event. Clearing the reported set makes each start a new scan, in which
// known peripherals are reported once more, even when a scan was already running.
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
    delivery_->setDelegate(std::move(delegate));
}

void SimulatedCentralManager::Endpoint::detach()
{
    delivery_->detach();
    std::lock_guard lock(mutex_);
    scanning_ = false;
}

// The state is updated even without a delegate. Scanning can only be kept or ended here: going
// from on to off clears it, and coming back on leaves it false until the next startScan.
void SimulatedCentralManager::Endpoint::deliverState(ManagerState state, CentralManagerDelegate* delegate)
{
    {
        std::lock_guard lock(mutex_);
        state_ = state;
        scanning_ = scanning_ && state == ManagerStatePoweredOn;
    }
    // Called with the mutex released, since a delegate that asks for the state or starts a scan
    // from this callback takes the same non-recursive mutex.
    if (delegate != nullptr) {
        delegate->centralManagerDidUpdateState(central_);
    }
}

void SimulatedCentralManager::Endpoint::deliverDiscovery(const std::shared_ptr<Peripheral>& peripheral,
                                                         const Dictionary& advertisementData,
                                                         const std::optional<Number>& RSSI,
                                                         CentralManagerDelegate* delegate)
{
    {
        std::lock_guard lock(mutex_);
        // Checked before the insert below, so that a peripheral nobody was told about is still new
        // to a delegate set later in the scan.
        if (!scanning_ || delegate == nullptr) {
            return;
        }
        // Only what is delivered counts as reported.
        if (peripheral && !reported_.insert(peripheral->identifier()).second && !allowDuplicates_) {
            return;
        }
    }
    delegate->centralManagerDidDiscoverPeripheral(central_, peripheral, advertisementData, RSSI);
}

}  // namespace platform
