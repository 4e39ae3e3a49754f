/*
 * Plays the part of the Bluetooth adapter: it keeps a state and a list of weak references to
 * started centrals' endpoints, and turns setState and advertise into events posted to them. It
 * also records scan starts, stops and attachments for a script to inspect. One mutex guards all of
 * this, and the getters return copies taken under it.
 */
#include "central/simulated/SimulatedRadio.h"

#include <algorithm>

#include "central/CentralManagerDelegate.h"

namespace platform {

// The radio must already be owned by a shared_ptr, as shared_from_this throws otherwise.
CentralManager::Factory SimulatedRadio::factory()
{
    return [radio = shared_from_this()](std::weak_ptr<CentralManagerDelegate> delegate) {
        return std::make_unique<SimulatedCentralManager>(radio, std::move(delegate));
    };
}

ManagerState SimulatedRadio::state() const
{
    std::lock_guard lock(mutex_);
    return state_;
}

void SimulatedRadio::setState(ManagerState state)
{
    std::lock_guard lock(mutex_);
    state_ = state;
    // Endpoints whose central is gone are dropped from the list only here. The lock() below is
    // still tested, because a central can be destroyed on another thread in the meantime.
    std::erase_if(endpoints_, [](const EndpointRef& endpoint) { return endpoint.expired(); });
    for (const auto& ref : endpoints_) {
        if (auto endpoint = ref.lock()) {
            endpoint->postState(state);
        }
    }
}

// Works on a snapshot, so the radio's mutex is free while posting. Endpoints that are not scanning
// discard the advertisement themselves.
void SimulatedRadio::advertise(const std::shared_ptr<Peripheral>& peripheral, const Dictionary& advertisementData,
                               const std::optional<Number>& RSSI)
{
    for (const auto& endpoint : liveEndpoints()) {
        endpoint->postDiscovery(peripheral, advertisementData, RSSI);
    }
}

std::vector<SimulatedRadio::Services> SimulatedRadio::scanStarts() const
{
    std::lock_guard lock(mutex_);
    return scanStarts_;
}

std::size_t SimulatedRadio::scanStops() const
{
    std::lock_guard lock(mutex_);
    return scanStops_;
}

std::size_t SimulatedRadio::centralsCreated() const
{
    std::lock_guard lock(mutex_);
    return centralsCreated_;
}

std::size_t SimulatedRadio::scanningCentrals() const
{
    const auto endpoints = liveEndpoints();
    return static_cast<std::size_t>(std::count_if(endpoints.begin(), endpoints.end(),
                                                  [](const auto& endpoint) { return endpoint->isScanning(); }));
}

// Adding the endpoint and posting the state under one lock leaves no gap for setState: a change
// made earlier is in this first event, and a later one finds the endpoint in the list and follows
// as a second event.
void SimulatedRadio::attach(const std::shared_ptr<SimulatedCentralManager::Endpoint>& endpoint)
{
    std::lock_guard lock(mutex_);
    ++centralsCreated_;
    endpoints_.push_back(endpoint);
    endpoint->postState(state_);
}

void SimulatedRadio::recordScanStart(Services services)
{
    std::lock_guard lock(mutex_);
    scanStarts_.push_back(std::move(services));
}

void SimulatedRadio::recordScanStop()
{
    std::lock_guard lock(mutex_);
    ++scanStops_;
}

// The shared pointers returned keep the endpoints alive while the caller uses them without the
// lock.
std::vector<std::shared_ptr<SimulatedCentralManager::Endpoint>> SimulatedRadio::liveEndpoints() const
{
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<SimulatedCentralManager::Endpoint>> live;
    for (const auto& ref : endpoints_) {
        if (auto endpoint = ref.lock()) {
            live.push_back(std::move(endpoint));
        }
    }
    return live;
}

}  // namespace platform
