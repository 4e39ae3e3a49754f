#include "central/bluez/BlueZCentralSession.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "core/Log.h"

namespace platform {

namespace {

using namespace std::chrono_literals;

constexpr const char* kBlueZService = "org.bluez";
constexpr const char* kObjectManagerInterface = "org.freedesktop.DBus.ObjectManager";
constexpr const char* kAdapterInterface = "org.bluez.Adapter1";
constexpr auto kFetchTimeout = 5000ms;
constexpr double kFetchRetrySeconds = 5.0;
constexpr auto kDiscoveryTimeout = 3000ms;
// How long a stopped scan keeps our discovery, for a scan that starts right
// after the stop (the scanner's periodic restart) to refresh it instead.
constexpr double kStopDelaySeconds = 0.2;
constexpr std::int16_t kWeakestRssi = -127;
// The threshold a refresh alternates with: it changes the filter, which is
// what makes BlueZ restart the controller's scan, and drops only advertisements
// heard at the weakest level.
constexpr std::int16_t kRefreshRssi = -126;

const char* const kNameOwnerRule =
    "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
    "member='NameOwnerChanged',arg0='org.bluez'";
const char* const kInterfacesAddedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
    "member='InterfacesAdded',path='/'";
const char* const kInterfacesRemovedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.ObjectManager',"
    "member='InterfacesRemoved',path='/'";
const char* const kAdapterChangedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path_namespace='/org/bluez',arg0='org.bluez.Adapter1'";

const char* const kDeviceChangedRule =
    "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
    "member='PropertiesChanged',path_namespace='/org/bluez',arg0='org.bluez.Device1'";
constexpr std::size_t kMostFollowedDevices = 256;

std::string deviceChangedRule(std::string_view path)
{
    return "type='signal',sender='org.bluez',interface='org.freedesktop.DBus.Properties',"
           "member='PropertiesChanged',arg0='org.bluez.Device1',path='" +
           std::string(path) + "'";
}

bool isAuthorizationError(const BlueZBus::Error& error)
{
    return error.name == "org.bluez.Error.NotAuthorized" || error.name == "org.freedesktop.DBus.Error.AccessDenied";
}

bool isTimeout(const BlueZBus::Error& error)
{
    return error.name == "org.freedesktop.DBus.Error.NoReply" || error.name == "org.freedesktop.DBus.Error.Timeout";
}

// Answers of StopDiscovery that mean our discovery is not running.
bool meansStopped(const BlueZBus::Error& error)
{
    return error.name == "org.bluez.Error.InProgress" || error.name == "org.bluez.Error.NotReady" ||
           (error.name == "org.bluez.Error.Failed" && error.message == "No discovery started");
}

const char* readText(sd_bus_message* message, char type)
{
    const char* text = nullptr;
    BlueZBus::check(sd_bus_message_read_basic(message, type, &text), "missing arguments");
    return text;
}

// The filter that makes BlueZ signal every advertisement it receives.
void appendDiscoveryFilter(sd_bus_message* call, const std::optional<std::vector<Uuid>>& services, std::int16_t rssi)
{
    const char* what = "cannot write the discovery filter";
    BlueZBus::check(sd_bus_message_open_container(call, SD_BUS_TYPE_ARRAY, "{sv}"), what);
    BlueZBus::check(sd_bus_message_append(call, "{sv}", "Transport", "s", "le"), what);
    BlueZBus::check(sd_bus_message_append(call, "{sv}", "DuplicateData", "b", 1), what);
    BlueZBus::check(sd_bus_message_append(call, "{sv}", "RSSI", "n", rssi), what);
    if (services) {
        BlueZBus::check(sd_bus_message_open_container(call, SD_BUS_TYPE_DICT_ENTRY, "sv"), what);
        BlueZBus::check(sd_bus_message_append_basic(call, SD_BUS_TYPE_STRING, "UUIDs"), what);
        BlueZBus::check(sd_bus_message_open_container(call, SD_BUS_TYPE_VARIANT, "as"), what);
        BlueZBus::check(sd_bus_message_open_container(call, SD_BUS_TYPE_ARRAY, "s"), what);
        for (const auto& service : *services) {
            std::string text = service.UUIDString();
            for (char& c : text) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            BlueZBus::check(sd_bus_message_append_basic(call, SD_BUS_TYPE_STRING, text.c_str()), what);
        }
        for (int level = 0; level < 3; ++level) {
            BlueZBus::check(sd_bus_message_close_container(call), what);
        }
    }
    BlueZBus::check(sd_bus_message_close_container(call), what);
}

}  // namespace

BlueZCentralSession::BlueZCentralSession(RunLoop& loop, Outlet outlet, BlueZCentralManager::ReportedData reported)
    : loop_(loop),
      outlet_(std::move(outlet)),
      reported_(std::move(reported)),
      handlers_{handler(&BlueZCentralSession::onNameOwnerChanged, "NameOwnerChanged"),
                handler(&BlueZCentralSession::onInterfacesAdded, "InterfacesAdded"),
                handler(&BlueZCentralSession::onInterfacesRemoved, "InterfacesRemoved"),
                handler(&BlueZCentralSession::onPropertiesChanged, "PropertiesChanged")},
      rssiThreshold_(kWeakestRssi)
{
}

BlueZCentralSession::~BlueZCentralSession()
{
    for (const auto& timer : {fetchRetry_, reconnect_, stopDelay_}) {
        if (timer) {
            timer->invalidate();
        }
    }
}

void BlueZCentralSession::start()
{
    connect();
}

void BlueZCentralSession::connect()
{
    try {
        bus_ = std::make_unique<BlueZBus>(loop_, [this](const std::string& reason) { onConnectionLost(reason); });
        subscribe();
    } catch (const std::exception& e) {
        Log::warning("BlueZ: no system bus: {}", e.what());
        disconnect();
        stateKnown_ = true;
        updateState();
        scheduleReconnect();
        return;
    }
    reconnectBackoff_.reset();
    fetchManagedObjects();
}

// What was made on the connection goes before the connection itself.
void BlueZCentralSession::disconnect()
{
    fetchCall_.reset();
    discoveryCall_.reset();
    followed_.clear();
    allDevices_.reset();
    subscriptions_.clear();
    bus_.reset();
}

// The lost connection is replaced from a timer, never from inside its own
// dispatch.
void BlueZCentralSession::scheduleReconnect()
{
    reconnect_ = loop_.scheduleTimer(reconnectBackoff_.nextDelay(), false, [this](Timer&) {
        disconnect();
        connect();
    });
}

// The subscriptions come before the first read of the managed objects so that
// no change falls between the two.
void BlueZCentralSession::subscribe()
{
    subscriptions_.push_back(bus_->subscribe(kNameOwnerRule, handlers_.nameOwnerChanged));
    subscriptions_.push_back(bus_->subscribe(kInterfacesAddedRule, handlers_.interfacesAdded));
    subscriptions_.push_back(bus_->subscribe(kInterfacesRemovedRule, handlers_.interfacesRemoved));
    subscriptions_.push_back(bus_->subscribe(kAdapterChangedRule, handlers_.propertiesChanged));
}

// The subscriptions belong to this session and die before the bus, so a
// handler never outlives what it points to.
BlueZBus::SignalHandler BlueZCentralSession::handler(SignalHandler member, const char* what)
{
    return [this, member, what](sd_bus_message* signal) {
        try {
            (this->*member)(signal);
        } catch (const std::exception& e) {
            Log::warning("BlueZ: dropped malformed {} signal: {}", what, e.what());
        }
    };
}

bool BlueZCentralSession::followsAll() const
{
    return !duplicates_.duplicatesPassed() || cache_.deviceCount() > kMostFollowedDevices;
}

// A device's own rule comes after the object that announced it; a change
// that falls between the two is an advertisement missed, and the next one
// is heard.
void BlueZCentralSession::follow(const BlueZDevice& device)
{
    if (allDevices_ || folds(device) || followed_.contains(device.path())) {
        return;
    }
    if (followsAll() || followed_.size() >= kMostFollowedDevices) {
        followAll();
        return;
    }
    try {
        followed_.emplace(device.path(),
                          bus_->subscribe(deviceChangedRule(device.path()), handlers_.propertiesChanged, true));
    } catch (const std::exception& e) {
        Log::warning("BlueZ: cannot follow {}: {}", device.path(), e.what());
    }
}

void BlueZCentralSession::followAll()
{
    if (!bus_ || !bus_->isActive()) {
        return;
    }
    if (followsAll()) {
        followed_.clear();
        try {
            if (!allDevices_) {
                allDevices_ = bus_->subscribe(kDeviceChangedRule, handlers_.propertiesChanged, true);
            }
        } catch (const std::exception& e) {
            Log::warning("BlueZ: cannot follow the devices: {}", e.what());
        }
        return;
    }
    allDevices_.reset();
    cache_.forEachDevice([this](const BlueZDevice& device) { follow(device); });
}

// A call that could not be sent was answered inside BlueZBus::call, and its
// answer may have made the next call already: that one is kept.
void BlueZCentralSession::keep(std::unique_ptr<BlueZBus::Call>& slot, std::unique_ptr<BlueZBus::Call> call)
{
    if (call) {
        slot = std::move(call);
    }
}

void BlueZCentralSession::fetchManagedObjects()
{
    keep(fetchCall_, bus_->call("/", kObjectManagerInterface, "GetManagedObjects", {}, kFetchTimeout,
                                [this](sd_bus_message* reply, const BlueZBus::Error* error) {
                                    onManagedObjects(reply, error);
                                }));
}

void BlueZCentralSession::onManagedObjects(sd_bus_message* reply, const BlueZBus::Error* error)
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
    // Signals that came before this answer describe an older state than it.
    cache_.clear();
    followed_.clear();
    try {
        BlueZBus::check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{oa{sa{sv}}}"), "not an object list");
        while (BlueZBus::check(sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "oa{sa{sv}}"),
                               "bad object") > 0) {
            const char* path = readText(reply, SD_BUS_TYPE_OBJECT_PATH);
            cache_.addInterfaces(path, reply, 0);
            BlueZBus::check(sd_bus_message_exit_container(reply), "bad object");
        }
    } catch (const std::exception& e) {
        Log::warning("BlueZ: dropped malformed object list: {}", e.what());
        cache_.clear();
    }
    followAll();
    settle(before);
}

// A stack that is on the bus but did not answer may recover without any
// signal that would tell us; ask again later unless a new owner came since.
void BlueZCentralSession::scheduleFetchRetry()
{
    fetchRetry_ = loop_.scheduleTimer(kFetchRetrySeconds, false, [this](Timer&) {
        if (bus_ && bus_->isActive()) {
            fetchManagedObjects();
        }
    });
}

void BlueZCentralSession::onNameOwnerChanged(sd_bus_message* signal)
{
    const std::string_view name = readText(signal, SD_BUS_TYPE_STRING);
    readText(signal, SD_BUS_TYPE_STRING);
    const std::string_view newOwner = readText(signal, SD_BUS_TYPE_STRING);
    if (name != kBlueZService) {
        return;
    }
    const auto before = cache_.currentAdapter();
    // A new owner is a new bluetoothd: nothing of the old one's objects holds,
    // and no answer of the old one is awaited any more.
    cache_.clear();
    followed_.clear();
    fetchCall_.reset();
    if (fetchRetry_) {
        fetchRetry_->invalidate();
    }
    if (newOwner.empty()) {
        Log::warning("BlueZ: org.bluez left the bus");
    } else {
        Log::info("BlueZ: org.bluez is on the bus as {}", newOwner);
        fetchManagedObjects();
    }
    settle(before);
}

void BlueZCentralSession::onInterfacesAdded(sd_bus_message* signal)
{
    const char* path = readText(signal, SD_BUS_TYPE_OBJECT_PATH);
    const auto before = cache_.currentAdapter();
    BlueZDevice* advertised = cache_.addInterfaces(path, signal, hearing());
    settle(before);
    if (advertised != nullptr && !folds(*advertised)) {
        report(*advertised);
    }
    if (BlueZDevice* device = cache_.device(path)) {
        follow(*device);
    }
}

void BlueZCentralSession::onInterfacesRemoved(sd_bus_message* signal)
{
    const char* path = readText(signal, SD_BUS_TYPE_OBJECT_PATH);
    const auto before = cache_.currentAdapter();
    cache_.removeInterfaces(path, signal);
    std::erase_if(followed_, [this](const auto& entry) { return cache_.device(entry.first) == nullptr; });
    settle(before);
}

// The hot path: BlueZ signals every advertisement it receives. A device
// already reported in this scan is dropped on its object path alone.
void BlueZCentralSession::onPropertiesChanged(sd_bus_message* signal)
{
    const char* path = sd_bus_message_get_path(signal);
    if (path == nullptr) {
        return;
    }
    if (BlueZDevice* device = cache_.device(path)) {
        if (folds(*device)) {
            if (duplicates_.folded()) {
                noteRepeatsPassed();
                followAll();
            }
            return;
        }
        if (cache_.changeProperties(path, signal, hearing()) != nullptr) {
            report(*device);
        }
        return;
    }
    const auto before = cache_.currentAdapter();
    cache_.changeProperties(path, signal, 0);
    settle(before);
}

void BlueZCentralSession::onConnectionLost(const std::string& reason)
{
    Log::warning("BlueZ: system bus connection lost: {}", reason);
    const auto before = cache_.currentAdapter();
    stateKnown_ = true;
    fetchCall_.reset();
    discoveryCall_.reset();
    cache_.clear();
    followed_.clear();
    settle(before);
    scheduleReconnect();
}

// After every change of what BlueZ told: a different adapter, or the same one
// powered differently, means its discovery is gone and has to be started
// again if we scan.
void BlueZCentralSession::settle(const std::optional<BlueZObjectCache::Adapter>& before)
{
    const bool changed = cache_.currentAdapter() != before;
    if (changed) {
        unauthorized_ = false;
        discoveryCall_.reset();
        duplicates_.reset();
    }
    updateState();
    stepDiscovery(changed ? BlueZDiscovery::Event::AdapterChanged : BlueZDiscovery::Event::Recheck);
}

ManagerState BlueZCentralSession::currentState() const
{
    const auto adapter = cache_.currentAdapter();
    if (!bus_ || !bus_->isActive() || !adapter) {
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
    Log::info("BlueZ: central state {} ({})", static_cast<std::int64_t>(state), describeManagerState(state));
    outlet_.state(state);
}

void BlueZCentralSession::scan(std::uint64_t scan, const std::optional<std::vector<Uuid>>& services,
                               bool allowDuplicates)
{
    cancelStopDelay();
    noteScanEnded();
    scan_ = scan;
    services_ = services;
    allowDuplicates_ = allowDuplicates;
    stepDiscovery(BlueZDiscovery::Event::ScanRequested);
    followAll();
}

// The scan ends now (what is heard from here on is no report of it); our
// discovery a moment later, unless a new scan came first.
void BlueZCentralSession::stop()
{
    stepDiscovery(BlueZDiscovery::Event::ScanEnded);
    cancelStopDelay();
    stopDelay_ = loop_.scheduleTimer(kStopDelaySeconds, false, [this](Timer&) {
        stopDelay_.reset();
        stepDiscovery(BlueZDiscovery::Event::StopRequested);
    });
}

void BlueZCentralSession::noteScanEnded()
{
    if (duplicates_.scanEnded()) {
        noteRepeatsPassed();
    }
}

void BlueZCentralSession::noteRepeatsPassed()
{
    Log::info("BlueZ: repeated advertisements reach the bus; each device is followed until reported");
}

void BlueZCentralSession::cancelStopDelay()
{
    if (stopDelay_) {
        stopDelay_->invalidate();
        stopDelay_.reset();
    }
}

void BlueZCentralSession::stepDiscovery(BlueZDiscovery::Event event)
{
    switch (discovery_.step(event, currentState() == ManagerStatePoweredOn)) {
    case BlueZDiscovery::Call::Start: startDiscovery(); break;
    case BlueZDiscovery::Call::Refresh: refreshDiscovery(); break;
    case BlueZDiscovery::Call::Stop: stopDiscovery(); break;
    case BlueZDiscovery::Call::None: break;
    }
}

void BlueZCentralSession::startDiscovery()
{
    const std::string adapterPath = cache_.currentAdapter()->path;
    setDiscoveryFilter(kWeakestRssi,
                       [this, adapterPath](const BlueZBus::Error* error) { onFilterSet(adapterPath, error); });
}

void BlueZCentralSession::refreshDiscovery()
{
    setDiscoveryFilter(rssiThreshold_ == kWeakestRssi ? kRefreshRssi : kWeakestRssi,
                       [this](const BlueZBus::Error* error) { onRefreshed(error); });
}

void BlueZCentralSession::setDiscoveryFilter(std::int16_t rssi, std::function<void(const BlueZBus::Error*)> done)
{
    rssiThreshold_ = rssi;
    keep(discoveryCall_,
         bus_->call(
             cache_.currentAdapter()->path, kAdapterInterface, "SetDiscoveryFilter",
             [this, rssi](sd_bus_message* call) { appendDiscoveryFilter(call, services_, rssi); }, kDiscoveryTimeout,
             [done = std::move(done)](sd_bus_message*, const BlueZBus::Error* error) { done(error); }));
}

void BlueZCentralSession::onRefreshed(const BlueZBus::Error* error)
{
    if (error == nullptr) {
        stepDiscovery(BlueZDiscovery::Event::Refreshed);
        return;
    }
    Log::warning("BlueZ: SetDiscoveryFilter failed: {}", error->what());
    if (isAuthorizationError(*error)) {
        markUnauthorized(*error);
    }
    stepDiscovery(BlueZDiscovery::Event::RefreshFailed);
}

void BlueZCentralSession::onFilterSet(const std::string& adapterPath, const BlueZBus::Error* error)
{
    if (error != nullptr) {
        Log::warning("BlueZ: SetDiscoveryFilter failed: {}", error->what());
        if (isAuthorizationError(*error) || isTimeout(*error)) {
            onDiscoveryStarted(error);
            return;
        }
    }
    keep(discoveryCall_,
         bus_->call(adapterPath, kAdapterInterface, "StartDiscovery", {}, kDiscoveryTimeout,
                    [this](sd_bus_message*, const BlueZBus::Error* error) { onDiscoveryStarted(error); }));
}

void BlueZCentralSession::onDiscoveryStarted(const BlueZBus::Error* error)
{
    using Event = BlueZDiscovery::Event;
    if (error == nullptr || error->name == "org.bluez.Error.InProgress") {
        stepDiscovery(Event::Started);
    } else if (isAuthorizationError(*error)) {
        markUnauthorized(*error);
        stepDiscovery(Event::StartFailed);
    } else {
        Log::warning("BlueZ: StartDiscovery failed: {}", error->what());
        stepDiscovery(isTimeout(*error) ? Event::StartTimedOut : Event::StartFailed);
    }
}

void BlueZCentralSession::stopDiscovery()
{
    keep(discoveryCall_,
         bus_->call(cache_.currentAdapter()->path, kAdapterInterface, "StopDiscovery", {}, kDiscoveryTimeout,
                    [this](sd_bus_message*, const BlueZBus::Error* error) { onDiscoveryStopped(error); }));
}

void BlueZCentralSession::onDiscoveryStopped(const BlueZBus::Error* error)
{
    if (error != nullptr && !meansStopped(*error)) {
        Log::warning("BlueZ: StopDiscovery failed: {}", error->what());
    }
    stepDiscovery(BlueZDiscovery::Event::Stopped);
}

void BlueZCentralSession::markUnauthorized(const BlueZBus::Error& error)
{
    Log::warning("BlueZ: discovery not authorized: {}", error.what());
    unauthorized_ = true;
    updateState();
}

// The scan that what BlueZ signals now is heard in; 0 while none runs.
std::uint64_t BlueZCentralSession::hearing() const
{
    return discovery_.scanRuns() ? scan_ : 0;
}

bool BlueZCentralSession::folds(const BlueZDevice& device) const
{
    return discovery_.scanRuns() && !allowDuplicates_ && device.reportedIn() == scan_;
}

// Only what is heard while our scan runs is a discovery; values BlueZ merely
// still holds (from an earlier scan, or missed changes of a device we did
// not follow) are not. A scan's one report of a device waits for an
// advertisement of the reported kind: a device that alternates frames is
// followed until then, instead of being reported for a frame nobody reads.
bool BlueZCentralSession::reportable(const BlueZDevice& device) const
{
    if (!discovery_.scanRuns() || !device.rssiHeardIn(scan_)) {
        return false;
    }
    if (allowDuplicates_ || !reported_) {
        return true;
    }
    return device.dataHeardIn(scan_) && reported_(device.manufacturerData());
}

void BlueZCentralSession::report(BlueZDevice& device)
{
    if (!reportable(device)) {
        return;
    }
    const auto adapter = cache_.currentAdapter();
    if (!adapter || !device.belongsTo(adapter->path)) {
        return;
    }
    device.setReportedIn(scan_);
    duplicates_.reported();
    if (!allowDuplicates_) {
        followed_.erase(device.path());
    }
    outlet_.discovery(
        {scan_, device.peripheral(adapter->address), device.advertisementData(), Number::numberWithShort(*device.rssi())});
}

}  // namespace platform
