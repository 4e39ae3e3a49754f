#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>

#include "central/CentralManager.h"
#include "central/bluez/BlueZObjectCache.h"
#include "dbus/BusConnectionSource.h"

namespace platform {

// The D-Bus side of the BlueZ central: follows org.bluez on the system bus
// (its adapters, their power, their devices), drives discovery on the first
// adapter and turns what it learns into delegate events. Everything runs on
// the main run loop; every bus call is asynchronous with a timeout, and
// delegate events are posted rather than called from inside bus dispatch, so
// a delegate may drop the central from its handler.
class BlueZCentralSession : public std::enable_shared_from_this<BlueZCentralSession> {
public:
    BlueZCentralSession(CentralManager& owner, std::weak_ptr<CentralManagerDelegate> delegate);
    ~BlueZCentralSession();
    BlueZCentralSession(const BlueZCentralSession&) = delete;
    BlueZCentralSession& operator=(const BlueZCentralSession&) = delete;

    // Connects and subscribes; called once, on the main run loop.
    void start();
    // The owner is going away: no event may reach it any more.
    void detach();

    ManagerState state() const { return deliveredState_; }
    void scan(const std::optional<std::vector<Uuid>>& services);
    void stop();
    bool isScanning() const { return scanning_; }
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    using ReplyHandler = std::function<void(sdbus::MethodReply* reply, const sdbus::Error* error)>;
    using Arguments = std::function<void(sdbus::MethodCall&)>;
    using SignalHandler = void (BlueZCentralSession::*)(sdbus::Message&);

    void subscribe();
    void subscribe(const std::string& rule, SignalHandler handler, const char* what);
    void fetchManagedObjects();
    void onManagedObjects(sdbus::MethodReply* reply, const sdbus::Error* error);
    void scheduleFetchRetry();
    void onNameOwnerChanged(sdbus::Message& signal);
    void onInterfacesAdded(sdbus::Message& signal);
    void onInterfacesRemoved(sdbus::Message& signal);
    void onPropertiesChanged(sdbus::Message& signal);
    void onConnectionLost(const std::string& reason);

    void settle(const std::optional<BlueZObjectCache::Adapter>& before);
    ManagerState currentState() const;
    void updateState();

    bool discoveryPossible() const;
    void reconcileDiscovery();
    void resetDiscovery();
    void startDiscovery();
    void onFilterSet(const std::string& adapterPath, const sdbus::Error* error);
    void onDiscoveryStarted(const sdbus::Error* error);
    void stopDiscovery();
    void onDiscoveryStopped(const sdbus::Error* error);
    void markUnauthorized(const sdbus::Error& error);

    void reportDevice(const std::string& path);
    void reportKnownDevices();
    void postEvent(std::function<void(BlueZCentralSession&)> event);

    void call(const std::string& path, const std::string& interface, const std::string& method,
              const Arguments& arguments, std::chrono::milliseconds timeout, ReplyHandler onReply);
    sdbus::IProxy& proxy(const std::string& path);

    CentralManager* owner_;
    std::weak_ptr<CentralManagerDelegate> delegate_;

    // Declared before everything that refers to the connection, so it is
    // destroyed last.
    std::unique_ptr<sdbus::IConnection> connection_;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;
    std::vector<sdbus::Slot> matches_;
    std::unique_ptr<BusConnectionSource> source_;
    bool connected_ = false;

    BlueZObjectCache cache_;
    std::uint64_t fetchGeneration_ = 0;
    bool stateKnown_ = false;
    bool unauthorized_ = false;
    std::optional<ManagerState> lastReportedState_;
    ManagerState deliveredState_ = ManagerStateUnknown;

    // Our own scan, independent of whether BlueZ discovers for someone else.
    bool scanning_ = false;
    std::optional<std::vector<Uuid>> services_;
    // A fresh StartDiscovery is owed (each scan start begins a new discovery).
    bool startOwed_ = false;
    // BlueZ runs a discovery for us, as far as we know.
    bool discovering_ = false;
    // A discovery call is on its way; the next waits for its answer.
    bool discoveryCallPending_ = false;
    // Answers to discovery calls made before the adapter changed are stale.
    std::uint64_t discoveryGeneration_ = 0;
};

}  // namespace platform
