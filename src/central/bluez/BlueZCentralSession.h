#pragma once

#include <systemd/sd-bus.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "central/ManagerState.h"
#include "central/Peripheral.h"
#include "central/bluez/BlueZBus.h"
#include "central/bluez/BlueZCentralManager.h"
#include "central/bluez/BlueZDiscovery.h"
#include "central/bluez/BlueZDuplicateWatch.h"
#include "central/bluez/BlueZObjectCache.h"
#include "core/Number.h"
#include "core/ReconnectBackoff.h"
#include "core/RunLoop.h"
#include "core/Timer.h"
#include "core/Uuid.h"
#include "core/Value.h"

namespace platform {

// The D-Bus side of the BlueZ central: follows org.bluez on the system bus
// (its adapters, their power, their devices), drives discovery on the first
// adapter and turns what it hears into events. It lives on the central's own
// thread and is only ever touched there; its events leave through the outlet.
class BlueZCentralSession {
public:
    struct Discovery {
        std::uint64_t scan;
        std::shared_ptr<Peripheral> peripheral;
        Dictionary advertisementData;
        Number RSSI;
    };
    struct Outlet {
        std::function<void(ManagerState)> state;
        std::function<void(Discovery)> discovery;
    };

    BlueZCentralSession(RunLoop& loop, Outlet outlet, BlueZCentralManager::ReportedData reported);
    ~BlueZCentralSession();
    BlueZCentralSession(const BlueZCentralSession&) = delete;
    BlueZCentralSession& operator=(const BlueZCentralSession&) = delete;

    // Connects and subscribes; called once. A bus that is missing or lost is
    // tried again, after 1 s, then twice as long each time, up to 30 s.
    void start();
    // Opens scan number `scan`: each peripheral is reported at most once in
    // it, unless duplicates are allowed. While our discovery runs, the new
    // scan refreshes it instead of stopping and starting it.
    void scan(std::uint64_t scan, const std::optional<std::vector<Uuid>>& services, bool allowDuplicates);
    void stop();

private:
    using SignalHandler = void (BlueZCentralSession::*)(sd_bus_message*);

    void connect();
    void disconnect();
    void scheduleReconnect();
    void subscribe();
    BlueZBus::SignalHandler handler(SignalHandler member, const char* what);
    bool followsAll() const;
    void follow(const BlueZDevice& device);
    void followAll();
    static void keep(std::unique_ptr<BlueZBus::Call>& slot, std::unique_ptr<BlueZBus::Call> call);
    void fetchManagedObjects();
    void onManagedObjects(sd_bus_message* reply, const BlueZBus::Error* error);
    void scheduleFetchRetry();
    void onNameOwnerChanged(sd_bus_message* signal);
    void onInterfacesAdded(sd_bus_message* signal);
    void onInterfacesRemoved(sd_bus_message* signal);
    void onPropertiesChanged(sd_bus_message* signal);
    void onConnectionLost(const std::string& reason);

    void settle(const std::optional<BlueZObjectCache::Adapter>& before);
    ManagerState currentState() const;
    void updateState();

    void noteScanEnded();
    static void noteRepeatsPassed();
    void cancelStopDelay();
    void stepDiscovery(BlueZDiscovery::Event event);
    void startDiscovery();
    void refreshDiscovery();
    void setDiscoveryFilter(std::int16_t rssi, std::function<void(const BlueZBus::Error*)> done);
    void onFilterSet(const std::string& adapterPath, const BlueZBus::Error* error);
    void onRefreshed(const BlueZBus::Error* error);
    void onDiscoveryStarted(const BlueZBus::Error* error);
    void stopDiscovery();
    void onDiscoveryStopped(const BlueZBus::Error* error);
    void markUnauthorized(const BlueZBus::Error& error);

    std::uint64_t hearing() const;
    bool folds(const BlueZDevice& device) const;
    bool reportable(const BlueZDevice& device) const;
    void report(BlueZDevice& device);

    RunLoop& loop_;
    Outlet outlet_;
    const BlueZCentralManager::ReportedData reported_;
    // The bus's handlers, one per kind of signal; they outlive every
    // subscription, so a device's subscription may end inside its handler.
    struct Handlers {
        BlueZBus::SignalHandler nameOwnerChanged;
        BlueZBus::SignalHandler interfacesAdded;
        BlueZBus::SignalHandler interfacesRemoved;
        BlueZBus::SignalHandler propertiesChanged;
    };
    const Handlers handlers_;

    // Declared before everything that refers to the connection, so it is
    // destroyed last.
    std::unique_ptr<BlueZBus> bus_;
    std::unique_ptr<BlueZBus::Call> fetchCall_;
    std::shared_ptr<Timer> fetchRetry_;
    std::unique_ptr<BlueZBus::Call> discoveryCall_;
    std::shared_ptr<Timer> reconnect_;
    std::shared_ptr<Timer> stopDelay_;
    // A system bus that stays away is tried again every 30 s.
    ReconnectBackoff reconnectBackoff_{30.0};
    std::vector<std::unique_ptr<BlueZBus::Subscription>> subscriptions_;
    // While the stack passes on repeated advertisements, the devices whose
    // signals the bus sends us: every known device but those already
    // reported in the running scan, so that the repeated advertisements of a
    // beacon in range do not even reach this process.
    std::map<std::string, std::unique_ptr<BlueZBus::Subscription>, std::less<>> followed_;
    // Otherwise one rule follows all devices for as long as the connection
    // lasts, and folding is left to this process; so it is past a number of
    // devices too (a bus limits the rules of a connection).
    std::unique_ptr<BlueZBus::Subscription> allDevices_;
    BlueZDuplicateWatch duplicates_;

    BlueZObjectCache cache_;
    bool stateKnown_ = false;
    bool unauthorized_ = false;
    std::optional<ManagerState> lastReportedState_;

    BlueZDiscovery discovery_;
    std::uint64_t scan_ = 0;
    std::optional<std::vector<Uuid>> services_;
    bool allowDuplicates_ = false;
    // The RSSI threshold of the filter we set last; a refresh sets the other.
    std::int16_t rssiThreshold_;
};

}  // namespace platform
