#include "central/bluez/BlueZCentralSession.h"

#include <cctype>
#include <exception>
#include <stdexcept>

#include <sdbus-c++/Error.h>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/Types.h>

#include "core/Log.h"
#include "core/RunLoop.h"

namespace platform {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBlueZService = "org.bluez";
constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr auto kFetchTimeout = 5000ms;
constexpr double kFetchRetrySeconds = 5.0;
constexpr auto kDiscoveryTimeout = 3000ms;
constexpr std::int16_t kWeakestRssi = -127;

const char* const kNameOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.bluez'";
const char* const kInterfacesAddedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
    "member='InterfacesAdded',path='/'";
const char* const kInterfacesRemovedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
    "member='InterfacesRemoved',path='/'";
const char* const kPropertiesChangedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path_namespace='/org/bluez'";

bool isAuthorizationError(const sdbus::Error& error)
{
    return error.getName() == "org.bluez.Error.NotAuthorized" ||
           error.getName() == "org.freedesktop.DBus.Error.AccessDenied";
}

bool isTimeout(const sdbus::Error& error)
{
    return error.getName() == "org.freedesktop.DBus.Error.NoReply" ||
           error.getName() == "org.freedesktop.DBus.Error.Timeout";
}

// Answers of StopDiscovery that mean our discovery is not running.
bool meansStopped(const sdbus::Error& error)
{
    return error.getName() == "org.bluez.Error.InProgress" || error.getName() == "org.bluez.Error.NotReady" ||
           (error.getName() == "org.bluez.Error.Failed" && error.getMessage() == "No discovery started");
}

void checkComplete(const sdbus::Message& message)
{
    if (!message) {
        throw std::runtime_error("missing arguments");
    }
}

std::map<std::string, sdbus::Variant> discoveryFilter(const std::optional<std::vector<Uuid>>& services)
{
    std::map<std::string, sdbus::Variant> filter{
        {"Transport", sdbus::Variant(std::string("le"))},
        {"DuplicateData", sdbus::Variant(true)},
        {"RSSI", sdbus::Variant(kWeakestRssi)},
    };
    if (services) {
        std::vector<std::string> uuids;
        for (const auto& service : *services) {
            std::string text = service.UUIDString();
            for (char& c : text) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            uuids.push_back(std::move(text));
        }
        filter.emplace("UUIDs", sdbus::Variant(uuids));
    }
    return filter;
}

}  // namespace

BlueZCentralSession::BlueZCentralSession(CentralManager& owner, std::weak_ptr<CentralManagerDelegate> delegate)
    : owner_(&owner), delegate_(std::move(delegate))
{
}

BlueZCentralSession::~BlueZCentralSession() = default;

void BlueZCentralSession::detach()
{
    owner_ = nullptr;
}

void BlueZCentralSession::start()
{
    try {
        connection_ = sdbus::createSystemBusConnection();
    } catch (const std::exception& e) {
        Log::warning("BlueZ: no system bus: {}", e.what());
        stateKnown_ = true;
        updateState();
        return;
    }
    source_ = std::make_unique<BusConnectionSource>(RunLoop::main(), *connection_,
                                                    [this](const std::string& reason) { onConnectionLost(reason); });
    if (!source_->isActive()) {
        return;
    }
    try {
        subscribe();
    } catch (const std::exception& e) {
        onConnectionLost(e.what());
        return;
    }
    connected_ = true;
    fetchManagedObjects();
}

// The subscriptions come before the first read of the managed objects so that
// no change falls between the two.
void BlueZCentralSession::subscribe()
{
    subscribe(kNameOwnerRule, &BlueZCentralSession::onNameOwnerChanged, "NameOwnerChanged");
    subscribe(kInterfacesAddedRule, &BlueZCentralSession::onInterfacesAdded, "InterfacesAdded");
    subscribe(kInterfacesRemovedRule, &BlueZCentralSession::onInterfacesRemoved, "InterfacesRemoved");
    subscribe(kPropertiesChangedRule, &BlueZCentralSession::onPropertiesChanged, "PropertiesChanged");
}

void BlueZCentralSession::subscribe(const std::string& rule, SignalHandler handler, const char* what)
{
    // The match slots belong to this session and die with it, so the handler
    // never outlives what it points to.
    matches_.push_back(connection_->addMatch(rule, [this, handler, what](sdbus::Message& signal) {
        try {
            (this->*handler)(signal);
        } catch (const std::exception& e) {
            Log::warning("BlueZ: dropped malformed {} signal: {}", what, e.what());
        }
    }));
}

void BlueZCentralSession::fetchManagedObjects()
{
    const auto generation = ++fetchGeneration_;
    call("/", kObjectManagerInterface, "GetManagedObjects", {}, kFetchTimeout,
         [this, generation](sdbus::MethodReply* reply, const sdbus::Error* error) {
             if (generation == fetchGeneration_) {
                 onManagedObjects(reply, error);
             }
         });
}

void BlueZCentralSession::onManagedObjects(sdbus::MethodReply* reply, const sdbus::Error* error)
{
    const auto before = cache_.currentAdapter();
    stateKnown_ = true;
    if (error != nullptr) {
        Log::warning("BlueZ: cannot read the Bluetooth objects: {}", error->what());
        if (isTimeout(*error)) {
            scheduleFetchRetry();
        }
        settle(before);
        return;
    }
    std::map<sdbus::ObjectPath, BlueZInterfaces> objects;
    try {
        *reply >> objects;
        checkComplete(*reply);
    } catch (const std::exception& e) {
        Log::warning("BlueZ: dropped malformed object list: {}", e.what());
        settle(before);
        return;
    }
    // Signals that came before this answer describe an older state than it.
    cache_.clear();
    for (const auto& [path, interfaces] : objects) {
        cache_.addInterfaces(path, interfaces);
    }
    settle(before);
}

// A stack that is on the bus but did not answer may recover without any
// signal that would tell us; ask again later unless a new owner came since.
void BlueZCentralSession::scheduleFetchRetry()
{
    RunLoop::main().scheduleTimer(kFetchRetrySeconds, false,
                                  [weak = weak_from_this(), generation = fetchGeneration_](Timer&) {
                                      auto self = weak.lock();
                                      if (self && self->connected_ && generation == self->fetchGeneration_) {
                                          self->fetchManagedObjects();
                                      }
                                  });
}

void BlueZCentralSession::onNameOwnerChanged(sdbus::Message& signal)
{
    std::string name;
    std::string oldOwner;
    std::string newOwner;
    signal >> name >> oldOwner >> newOwner;
    checkComplete(signal);
    if (name != kBlueZService) {
        return;
    }
    const auto before = cache_.currentAdapter();
    // A new owner is a new bluetoothd: nothing of the old one's objects holds.
    cache_.clear();
    ++fetchGeneration_;
    if (newOwner.empty()) {
        Log::warning("BlueZ: org.bluez left the bus");
    } else {
        Log::info("BlueZ: org.bluez is on the bus as {}", newOwner);
        fetchManagedObjects();
    }
    settle(before);
}

void BlueZCentralSession::onInterfacesAdded(sdbus::Message& signal)
{
    sdbus::ObjectPath path;
    BlueZInterfaces interfaces;
    signal >> path >> interfaces;
    checkComplete(signal);
    const auto before = cache_.currentAdapter();
    const auto advertised = cache_.addInterfaces(path, interfaces);
    settle(before);
    if (advertised) {
        reportDevice(*advertised);
    }
}

void BlueZCentralSession::onInterfacesRemoved(sdbus::Message& signal)
{
    sdbus::ObjectPath path;
    std::vector<std::string> interfaces;
    signal >> path >> interfaces;
    checkComplete(signal);
    const auto before = cache_.currentAdapter();
    cache_.removeInterfaces(path, interfaces);
    settle(before);
}

void BlueZCentralSession::onPropertiesChanged(sdbus::Message& signal)
{
    std::string interface;
    BlueZProperties changed;
    std::vector<std::string> invalidated;
    signal >> interface >> changed >> invalidated;
    checkComplete(signal);
    const auto before = cache_.currentAdapter();
    const auto advertised = cache_.changeProperties(signal.getPath(), interface, changed, invalidated);
    settle(before);
    if (advertised) {
        reportDevice(*advertised);
    }
}

void BlueZCentralSession::onConnectionLost(const std::string& reason)
{
    Log::warning("BlueZ: system bus connection lost: {}", reason);
    const auto before = cache_.currentAdapter();
    connected_ = false;
    stateKnown_ = true;
    cache_.clear();
    settle(before);
}

// After every change of what BlueZ told: a different adapter, or the same one
// powered differently, means its discovery is gone (BlueZ ends discovery on
// power-off) and has to be started again if we scan.
void BlueZCentralSession::settle(const std::optional<BlueZObjectCache::Adapter>& before)
{
    if (cache_.currentAdapter() != before) {
        unauthorized_ = false;
        resetDiscovery();
    }
    updateState();
    reconcileDiscovery();
}

ManagerState BlueZCentralSession::currentState() const
{
    const auto adapter = cache_.currentAdapter();
    if (!connected_ || !adapter) {
        return ManagerStateUnsupported;
    }
    if (unauthorized_) {
        return ManagerStateUnauthorized;
    }
    return adapter->powered ? ManagerStatePoweredOn : ManagerStatePoweredOff;
}

void BlueZCentralSession::updateState()
{
    if (!stateKnown_) {
        return;
    }
    const ManagerState state = currentState();
    if (lastReportedState_ == state) {
        return;
    }
    lastReportedState_ = state;
    Log::info("BlueZ: central state {}", static_cast<std::int64_t>(state));
    postEvent([state](BlueZCentralSession& self) {
        self.deliveredState_ = state;
        if (auto delegate = self.delegate_.lock()) {
            delegate->centralManagerDidUpdateState(*self.owner_);
        }
    });
}

void BlueZCentralSession::scan(const std::optional<std::vector<Uuid>>& services)
{
    services_ = services;
    scanning_ = true;
    startOwed_ = true;
    reconcileDiscovery();
}

void BlueZCentralSession::stop()
{
    scanning_ = false;
    startOwed_ = false;
    reconcileDiscovery();
}

bool BlueZCentralSession::discoveryPossible() const
{
    return currentState() == ManagerStatePoweredOn;
}

// One discovery call at a time: BlueZ refuses a StartDiscovery while our
// previous StopDiscovery is still being carried out.
void BlueZCentralSession::reconcileDiscovery()
{
    if (discoveryCallPending_ || !discoveryPossible()) {
        return;
    }
    if (scanning_ && startOwed_) {
        if (discovering_) {
            stopDiscovery();
        } else {
            startDiscovery();
        }
    } else if (!scanning_ && discovering_) {
        stopDiscovery();
    }
}

void BlueZCentralSession::resetDiscovery()
{
    ++discoveryGeneration_;
    discovering_ = false;
    discoveryCallPending_ = false;
    startOwed_ = scanning_;
}

void BlueZCentralSession::startDiscovery()
{
    startOwed_ = false;
    discoveryCallPending_ = true;
    const std::string adapterPath = cache_.currentAdapter()->path;
    const auto generation = discoveryGeneration_;
    const auto filter = discoveryFilter(services_);
    call(adapterPath, kAdapterInterface, "SetDiscoveryFilter", [&filter](sdbus::MethodCall& m) { m << filter; },
         kDiscoveryTimeout, [this, generation, adapterPath](sdbus::MethodReply*, const sdbus::Error* error) {
             if (generation == discoveryGeneration_) {
                 onFilterSet(adapterPath, error);
             }
         });
}

void BlueZCentralSession::onFilterSet(const std::string& adapterPath, const sdbus::Error* error)
{
    if (error != nullptr) {
        Log::warning("BlueZ: SetDiscoveryFilter failed: {}", error->what());
        if (isAuthorizationError(*error) || isTimeout(*error)) {
            onDiscoveryStarted(error);
            return;
        }
    }
    const auto generation = discoveryGeneration_;
    call(adapterPath, kAdapterInterface, "StartDiscovery", {}, kDiscoveryTimeout,
         [this, generation](sdbus::MethodReply*, const sdbus::Error* error) {
             if (generation == discoveryGeneration_) {
                 onDiscoveryStarted(error);
             }
         });
}

void BlueZCentralSession::onDiscoveryStarted(const sdbus::Error* error)
{
    discoveryCallPending_ = false;
    if (error == nullptr || error->getName() == "org.bluez.Error.InProgress") {
        discovering_ = true;
        reportKnownDevices();
    } else if (isAuthorizationError(*error)) {
        markUnauthorized(*error);
    } else {
        Log::warning("BlueZ: StartDiscovery failed: {}", error->what());
        // A call that timed out may still have started a discovery; a later
        // stop then ends it.
        discovering_ = isTimeout(*error);
    }
    reconcileDiscovery();
}

void BlueZCentralSession::stopDiscovery()
{
    discoveryCallPending_ = true;
    const auto generation = discoveryGeneration_;
    call(cache_.currentAdapter()->path, kAdapterInterface, "StopDiscovery", {}, kDiscoveryTimeout,
         [this, generation](sdbus::MethodReply*, const sdbus::Error* error) {
             if (generation == discoveryGeneration_) {
                 onDiscoveryStopped(error);
             }
         });
}

void BlueZCentralSession::onDiscoveryStopped(const sdbus::Error* error)
{
    discoveryCallPending_ = false;
    discovering_ = false;
    if (error != nullptr && !meansStopped(*error)) {
        Log::warning("BlueZ: StopDiscovery failed: {}", error->what());
    }
    reconcileDiscovery();
}

void BlueZCentralSession::markUnauthorized(const sdbus::Error& error)
{
    Log::warning("BlueZ: discovery not authorized: {}", error.what());
    unauthorized_ = true;
    discovering_ = false;
    updateState();
}

void BlueZCentralSession::reportDevice(const std::string& path)
{
    const auto adapter = cache_.currentAdapter();
    BlueZDevice* device = cache_.device(path);
    if (!scanning_ || !adapter || device == nullptr || !device->belongsTo(adapter->path) || !device->rssi()) {
        return;
    }
    auto peripheral = device->peripheral(adapter->address);
    auto advertisementData = device->advertisementData();
    const auto rssi = Number::numberWithShort(*device->rssi());
    postEvent([peripheral, advertisementData, rssi](BlueZCentralSession& self) {
        auto delegate = self.delegate_.lock();
        if (self.scanning_ && delegate) {
            delegate->centralManagerDidDiscoverPeripheral(*self.owner_, peripheral, advertisementData, rssi);
        }
    });
}

// BlueZ announces a device once; a new scan reports again the devices that
// are already known, as a new scan of the radio would.
void BlueZCentralSession::reportKnownDevices()
{
    const auto adapter = cache_.currentAdapter();
    if (!adapter) {
        return;
    }
    for (const BlueZDevice* device : cache_.devicesOf(adapter->path)) {
        reportDevice(device->path());
    }
}

void BlueZCentralSession::postEvent(std::function<void(BlueZCentralSession&)> event)
{
    RunLoop::main().post([weak = weak_from_this(), event = std::move(event)] {
        auto self = weak.lock();
        if (self && self->owner_ != nullptr) {
            event(*self);
        }
    });
}

void BlueZCentralSession::call(const std::string& path, const std::string& interface, const std::string& method,
                               const Arguments& arguments, std::chrono::milliseconds timeout, ReplyHandler onReply)
{
    try {
        auto& target = proxy(path);
        auto message = target.createMethodCall(interface, method);
        if (arguments) {
            arguments(message);
        }
        // The proxies belong to this session and cancel their pending calls
        // when destroyed, so the handler never outlives the session.
        target.callMethod(message, [onReply, method](sdbus::MethodReply& reply, const sdbus::Error* error) {
            try {
                onReply(error == nullptr ? &reply : nullptr, error);
            } catch (const std::exception& e) {
                Log::warning("BlueZ: dropped the answer to {}: {}", method, e.what());
            }
        }, timeout);
    } catch (const sdbus::Error& e) {
        onReply(nullptr, &e);
    } catch (const std::exception& e) {
        const sdbus::Error error("org.freedesktop.DBus.Error.Failed", e.what());
        onReply(nullptr, &error);
    }
}

// Proxies are kept for the session's lifetime: one may not be destroyed from
// inside its own reply handler, and a system has only a few adapters.
sdbus::IProxy& BlueZCentralSession::proxy(const std::string& path)
{
    auto& slot = proxies_[path];
    if (!slot) {
        slot = sdbus::createProxy(*connection_, kBlueZService, path);
    }
    return *slot;
}

}  // namespace platform
