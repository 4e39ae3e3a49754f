#include "notify/dbus/DBusNotificationCenter.h"

#include <algorithm>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>

#include "core/Log.h"
#include "dbus/BusConnectionSource.h"
#include "notify/dbus/DBusValueCodec.h"

namespace platform {

namespace {

// Bounds the one synchronous round trip the bus library makes per
// subscription (AddMatch), so a stalled bus cannot hold the loop for long.
constexpr std::uint64_t kBusCallTimeoutMicroseconds = 1000000;

struct Notification {
    std::optional<std::string> object;
    std::optional<Dictionary> userInfo;
    // Types of the values left out of userInfo, in the order met.
    std::vector<std::string> skippedTypes;
};

// The most types one skip line names; a peer can send any number.
constexpr std::size_t kSkippedTypesNamed = 8;

std::string readText(sdbus::Message& message, const char* what)
{
    if (DBusValueCodec::peekSignature(message) != "s") {
        throw DBusValueCodec::UnreadableValue(fmt::format("{} is not text", what));
    }
    std::string text;
    message >> text;
    return text;
}

// Whether the signal's first argument is name. A subscription whose rule
// could not carry the name sees other names too; those are not ours to log.
bool isAddressedTo(sdbus::Message& message, const std::string& name) noexcept
{
    try {
        return DBusValueCodec::peekSignature(message) == "s" && readText(message, "the name") == name;
    } catch (...) {
        return false;
    }
}

Notification readNotification(sdbus::Message& message)
{
    Notification notification;
    auto object = readText(message, "the object");
    if (!object.empty()) {
        notification.object = std::move(object);
    }
    const auto userInfoSignature = DBusValueCodec::peekSignature(message);
    if (userInfoSignature.empty()) {
        // Posted without userInfo: delivered as such.
        return notification;
    }
    if (userInfoSignature != "a{sv}") {
        throw DBusValueCodec::UnreadableValue(fmt::format("userInfo has type '{}', not a{{sv}}", userInfoSignature));
    }
    notification.userInfo = DBusValueCodec::readDictionary(message, notification.skippedTypes);
    if (!DBusValueCodec::atEnd(message)) {
        throw DBusValueCodec::UnreadableValue("more arguments than name, object and userInfo");
    }
    return notification;
}

// The distinct types, in the order first met, as one line can name them.
std::string describeSkippedTypes(const std::vector<std::string>& types)
{
    std::vector<std::string> distinct;
    for (const auto& type : types) {
        if (std::find(distinct.begin(), distinct.end(), type) == distinct.end()) {
            if (distinct.size() == kSkippedTypesNamed) {
                return fmt::format("'{}', ...", fmt::join(distinct, "', '"));
            }
            distinct.push_back(type);
        }
    }
    return fmt::format("'{}'", fmt::join(distinct, "', '"));
}

void logSkippedValues(sdbus::Message& message, const std::vector<std::string>& types)
{
    Log::warning("[IPC] distributed center: skipped {} userInfo value(s) of a type not mapped ({}) in a notification "
              "from {}",
              types.size(), describeSkippedTypes(types), message.getSender());
}

// Reads what follows the name. Never throws: the bus library would take an
// exception for a connection failure.
std::optional<Notification> decode(sdbus::Message& message) noexcept
{
    try {
        auto notification = readNotification(message);
        if (!notification.skippedTypes.empty()) {
            logSkippedValues(message, notification.skippedTypes);
        }
        return notification;
    } catch (const std::exception& error) {
        try {
            Log::warning("[IPC] distributed center: dropped a notification from {}: {} (expected {})",
                      message.getSender(), DBusValueCodec::describeError(error), DBusNotificationCenter::kSignature);
        } catch (...) {
        }
    } catch (...) {
    }
    return std::nullopt;
}

// Inside single quotes the bus takes every character literally, while the
// bus library lets a backslash escape the next one; outside quotes both read
// \' as a quote and stop at a comma.
std::optional<std::string> argumentClause(const std::string& name)
{
    const bool hasQuote = name.find('\'') != std::string::npos;
    const bool hasBackslash = name.find('\\') != std::string::npos;
    if (!hasQuote && !hasBackslash) {
        return "arg0='" + name + "'";
    }
    if (hasBackslash || name.find(',') != std::string::npos) {
        return std::nullopt;
    }
    std::string clause = "arg0=";
    for (char c : name) {
        if (c == '\'') {
            clause += '\\';
        }
        clause += c;
    }
    return clause;
}

}  // namespace

struct DBusNotificationCenter::Bus {
    std::unique_ptr<sdbus::IConnection> connection;
    std::unique_ptr<sdbus::IObject> emitter;
    std::unique_ptr<BusConnectionSource> source;
};

struct DBusNotificationCenter::Subscription {
    sdbus::Slot match;
};

DBusNotificationCenter::DBusNotificationCenter(PassKey, RunLoop& loop)
    : loop_(loop),
      names_(std::make_shared<DBusNameOwnership>(
          loop, [this] { return connected_ ? bus_->connection.get() : nullptr; }))
{
}

DBusNotificationCenter::~DBusNotificationCenter()
{
    if (reconnectTimer_) {
        reconnectTimer_->invalidate();
    }
    // Subscriptions and served objects go before the connection they were
    // made on.
    dropBus();
}

std::shared_ptr<DBusNotificationCenter> DBusNotificationCenter::connectToSessionBus(RunLoop& loop)
{
    auto center = std::make_shared<DBusNotificationCenter>(PassKey{}, loop);
    center->connect();
    return center;
}

void DBusNotificationCenter::connect()
{
    if (auto error = openBus()) {
        Log::warning("[IPC] distributed center: no session bus ({}); notifications are dropped", *error);
        scheduleReconnect(reconnectBackoff_.nextDelay());
    }
}

std::optional<std::string> DBusNotificationCenter::openBus()
{
    try {
        auto bus = std::make_unique<Bus>();
        bus->connection = sdbus::createSessionBusConnection();
        bus->connection->setMethodCallTimeout(kBusCallTimeoutMicroseconds);
        bus->emitter = sdbus::createObject(*bus->connection, std::string(kObjectPath));
        bus->source = std::make_unique<BusConnectionSource>(
            loop_, *bus->connection, [this](const std::string& reason) { connectionLost(reason); });
        connected_ = bus->source->isActive();
        bus_ = std::move(bus);
        return std::nullopt;
    } catch (const std::exception& error) {
        return DBusValueCodec::describeError(error);
    }
}

void DBusNotificationCenter::connectionLost(const std::string& reason)
{
    connected_ = false;
    Log::warning("[IPC] distributed center: session bus connection lost ({}); notifications are dropped", reason);
    // The connection is dropped on the loop's next pass, not here: this runs
    // inside its own dispatch. Whatever was made on it ends then, and those
    // who follow the connection learn that it is gone without waiting for
    // the first retry.
    loop_.post([weak = weak_from_this(), lost = bus_.get()] {
        auto self = weak.lock();
        if (self && self->bus_.get() == lost) {
            self->dropBus();
        }
    });
    scheduleReconnect(reconnectBackoff_.nextDelay());
}

void DBusNotificationCenter::scheduleReconnect(double delay)
{
    if (reconnectTimer_) {
        reconnectTimer_->invalidate();
    }
    reconnectTimer_ = loop_.scheduleTimer(delay, false, [weak = weak_from_this()](Timer&) {
        if (auto self = weak.lock()) {
            self->reconnect();
        }
    });
}

void DBusNotificationCenter::dropBus()
{
    if (!bus_) {
        return;
    }
    names_->connectionClosing();
    subscriptions_.clear();
    bus_.reset();
    connected_ = false;
}

void DBusNotificationCenter::reconnect()
{
    // A match is removed through the connection it was made on, so every one
    // goes before that connection; a name watch stays registered, without
    // its match, until its owner ends it.
    dropBus();
    auto error = openBus();
    if (!error && connected_) {
        reconnectBackoff_.reset();
        if (!names_->connectionOpened()) {
            // Another process took the owned name while this one had no bus:
            // this one must neither publish nor answer beside it.
            dropBus();
            stoodDown_ = true;
            return;
        }
        Log::info("[IPC] distributed center: connected to the session bus again");
        for (const auto& observation : observations_) {
            if (!subscriptions_.contains(observation.name)) {
                subscribe(observation.name);
            }
        }
        return;
    }
    if (error) {
        const double delay = reconnectBackoff_.nextDelay();
        Log::warning("[IPC] distributed center: still no session bus ({}); next attempt in {} s", *error, delay);
        scheduleReconnect(delay);
    }
}

std::string DBusNotificationCenter::matchRuleForName(const std::string& name, const std::optional<std::string>& sender)
{
    auto rule = fmt::format("type='signal',interface='{}',member='{}'", kInterface, kMember);
    if (sender) {
        rule += fmt::format(",sender='{}'", *sender);
    }
    if (auto clause = argumentClause(name)) {
        rule += "," + *clause;
    }
    return rule;
}

void DBusNotificationCenter::acceptOnlyFrom(const std::string& busName, Vouch vouch)
{
    sender_ = busName;
    vouch_ = std::move(vouch);
    trusted_ = names_->followOwner(busName);
}

void DBusNotificationCenter::postNotification(const std::string& name, const std::optional<std::string>& object,
                                              const std::optional<Dictionary>& userInfo, bool)
{
    if (stoodDown_) {
        return;
    }
    if (!connected_) {
        Log::warning("[IPC] distributed center: dropped post of \"{}\": not connected to the session bus", name);
        return;
    }
    try {
        auto signal = bus_->emitter->createSignal(std::string(kInterface), std::string(kMember));
        signal << name << object.value_or(std::string());
        DBusValueCodec::writeDictionary(signal, userInfo.value_or(Dictionary{}));
        bus_->emitter->emitSignal(signal);
    } catch (const std::exception& error) {
        Log::warning("[IPC] distributed center: dropped post of \"{}\": {}", name,
                     DBusValueCodec::describeError(error));
    }
}

void DBusNotificationCenter::addObserver(const void* observer, Callback callBack, const std::string& name,
                                         const std::optional<std::string>& object, NotificationSuspensionBehavior)
{
    if (callBack == nullptr) {
        return;
    }
    observations_.push_back(Observation{nextObservationId_++, observer, callBack, name, object});
    if (!subscriptions_.contains(name)) {
        subscribe(name);
    }
}

void DBusNotificationCenter::subscribe(const std::string& name)
{
    if (stoodDown_) {
        return;
    }
    if (!connected_) {
        Log::warning("[IPC] distributed center: cannot observe \"{}\": not connected to the session bus", name);
        return;
    }
    if (name.find('\0') != std::string::npos) {
        Log::warning("[IPC] distributed center: cannot observe a name that contains a NUL character");
        return;
    }
    auto handler = [weak = weak_from_this(), &loop = loop_, name, trusted = trusted_](sdbus::Message& message) {
        if ((trusted && !trusted->isOwner(message.getSender())) || !isAddressedTo(message, name)) {
            return;
        }
        auto notification = decode(message);
        if (!notification) {
            return;
        }
        try {
            loop.post([weak, name, sender = message.getSender(), notification = std::move(*notification)] {
                if (auto self = weak.lock()) {
                    self->deliver(sender, name, notification.object, notification.userInfo);
                }
            });
        } catch (...) {
            Log::warning("[IPC] distributed center: dropped a notification: out of memory");
        }
    };
    try {
        auto subscription = std::make_unique<Subscription>();
        subscription->match = bus_->connection->addMatch(matchRuleForName(name, sender_), std::move(handler));
        subscriptions_.emplace(name, std::move(subscription));
    } catch (const std::exception& error) {
        Log::warning("[IPC] distributed center: cannot observe \"{}\": {}", name, DBusValueCodec::describeError(error));
    }
}

void DBusNotificationCenter::removeEveryObserver(const void* observer)
{
    std::erase_if(observations_, [observer](const Observation& o) { return o.observer == observer; });
    std::erase_if(subscriptions_, [this](const auto& entry) {
        return std::none_of(observations_.begin(), observations_.end(),
                            [&entry](const Observation& o) { return o.name == entry.first; });
    });
}

void DBusNotificationCenter::deliver(const std::string& sender, const std::string& name,
                                     const std::optional<std::string>& object,
                                     const std::optional<Dictionary>& userInfo)
{
    if (vouch_ && !vouch_(sender)) {
        return;
    }
    // Callbacks may add or remove observers: walk a snapshot and skip the
    // observations that are gone by their turn.
    std::vector<std::uint64_t> ids;
    for (const auto& o : observations_) {
        if (o.name == name && (!o.object || o.object == object)) {
            ids.push_back(o.id);
        }
    }
    for (auto id : ids) {
        auto it = std::find_if(observations_.begin(), observations_.end(),
                               [id](const Observation& o) { return o.id == id; });
        if (it == observations_.end()) {
            continue;
        }
        const auto callBack = it->callBack;
        const void* const token = it->observer;
        try {
            callBack(this, token, name, object, userInfo);
        } catch (const std::exception& error) {
            Log::warning("[IPC] distributed center: observer of \"{}\" failed: {}", name, error.what());
        } catch (...) {
            Log::warning("[IPC] distributed center: observer of \"{}\" failed", name);
        }
    }
}

}  // namespace platform
