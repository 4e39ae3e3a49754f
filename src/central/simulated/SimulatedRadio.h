#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "central/CentralManager.h"
#include "central/simulated/SimulatedCentralManager.h"

namespace platform {

// A scripted Bluetooth environment for tests and demos. The script sets the
// adapter state and sends advertisements; centrals made by factory() receive
// them as events on the main run loop, the way a real stack delivers them, and
// every scan start and stop is recorded. Any thread may drive the radio and
// create centrals.
//
//   auto radio = std::make_shared<SimulatedRadio>(ManagerStatePoweredOn);
//   CentralManager::setFactory(radio->factory());
class SimulatedRadio : public std::enable_shared_from_this<SimulatedRadio> {
public:
    using Services = std::optional<std::vector<Uuid>>;

    explicit SimulatedRadio(ManagerState state = ManagerStatePoweredOn) : state_(state) {}

    // Makes centrals attached to this radio; the factory keeps the radio alive.
    CentralManager::Factory factory();

    ManagerState state() const;
    // Every attached central gets a state event with the new state. Leaving
    // the powered-on state ends their scans, as a real adapter does.
    void setState(ManagerState state);
    // Every scanning central gets a discovery event.
    void advertise(const std::shared_ptr<Peripheral>& peripheral, const Dictionary& advertisementData,
                   const std::optional<Number>& RSSI);

    // The services of each scan start, in call order (none: every peripheral).
    std::vector<Services> scanStarts() const;
    std::size_t scanStops() const;
    // Centrals started on this radio.
    std::size_t centralsCreated() const;
    std::size_t scanningCentrals() const;

private:
    friend class SimulatedCentralManager;
    using EndpointRef = std::weak_ptr<SimulatedCentralManager::Endpoint>;

    // Called by a central as it starts: it gets its first state event from here.
    void attach(const std::shared_ptr<SimulatedCentralManager::Endpoint>& endpoint);
    void recordScanStart(Services services);
    void recordScanStop();
    std::vector<std::shared_ptr<SimulatedCentralManager::Endpoint>> liveEndpoints() const;

    // State events are posted under this lock so that every central sees the
    // states in the order they were set, whichever thread attached it.
    mutable std::mutex mutex_;
    ManagerState state_;
    std::vector<EndpointRef> endpoints_;
    std::vector<Services> scanStarts_;
    std::size_t scanStops_ = 0;
    std::size_t centralsCreated_ = 0;
};

}  // namespace platform
