/*
 * Requests, follows and watches bus names over whichever connection connection_ returns at the
 * time. connectionOpened() restores the followed owners, runs the connection handlers, renews the
 * name watches and requests the owned name last. connectionClosing() tells the handlers, ends the
 * matches and clears the followed owners, but keeps the entries for the next connection. A
 * followed owner is updated while its signal is dispatched, whereas a name watch hears of later
 * changes through the loop.
 */
#include "notify/dbus/DBusNameOwnership.h"

#include <exception>
#include <fstream>
#include <utility>

#include <fmt/format.h>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Message.h>

#include "core/Log.h"
#include "notify/dbus/DBusValueCodec.h"

namespace platform {

namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// Codes of RequestName in the D-Bus specification. The two 4s are unrelated: one is a flag sent,
// the other a reply received.
constexpr std::uint32_t kDoNotQueue = 4;
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kAlreadyOwner = 4;

// Calls a method of the bus daemon and returns its one result.
template <typename Result, typename... Arguments>
Result askBusDaemon(sdbus::IConnection& connection, const char* method, const Arguments&... arguments)
{
    Result result{};
    // The proxy serves this one call, which blocks until the reply. A failed call throws, and the
    // callers decide what that means.
    sdbus::createProxy(connection, kBusService, kBusPath)
        ->callMethod(method)
        .onInterface(kBusService)
        .withArguments(arguments...)
        .storeResultsTo(result);
    return result;
}

// NameOwnerChanged signals of name, as the bus daemon broadcasts them.
std::string nameOwnerChangedRule(const std::string& name)
{
    return fmt::format("type='signal',sender='{}',path='{}',interface='{}',member='NameOwnerChanged',arg0='{}'",
                       kBusService, kBusPath, kBusService, name);
}

// The unique name that owns name; empty when it has none.
std::string askOwner(sdbus::IConnection& connection, const std::string& name)
{
    try {
        return askBusDaemon<std::string>(connection, "GetNameOwner", name);
    } catch (const sdbus::Error& error) {
        // Having no owner is an ordinary answer. Any other error goes on to startFollowing(),
        // which logs it and records no owner.
        if (error.getName() == "org.freedesktop.DBus.Error.NameHasNoOwner") {
            return {};
        }
        throw;
    }
}

// The command name of a process of this user, as the kernel keeps it.
std::string commandOf(std::uint32_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    // Stays empty when the process has gone or its entry cannot be read, which gives "?".
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : name;
}

}  // namespace

DBusNameOwnership::DBusNameOwnership(RunLoop& loop, ConnectionSource connection)
    : loop_(loop), connection_(std::move(connection))
{
}

DBusNameOwnership::~DBusNameOwnership() = default;

bool DBusNameOwnership::isPlainBusName(const std::string& name)
{
    return !name.empty() && name.find_first_of("'\\,") == std::string::npos;
}

DBusNameOwnership::NameRequest DBusNameOwnership::requestName(const std::string& name)
{
    auto* connection = connection_();
    if (connection == nullptr) {
        Log::warning("[IPC] distributed center: cannot own \"{}\": not connected to the session bus", name);
        return NameRequest::Failed;
    }
    try {
        const auto reply = askBusDaemon<std::uint32_t>(*connection, "RequestName", name, kDoNotQueue);
        // Already owning the name counts as success, so asking again on the same connection does
        // no harm. As the request does not queue, what remains is a name held by another.
        return reply == kPrimaryOwner || reply == kAlreadyOwner ? NameRequest::Owned : NameRequest::OwnedByAnother;
    } catch (const std::exception& error) {
        Log::warning("[IPC] distributed center: cannot own \"{}\": {}", name, DBusValueCodec::describeError(error));
        return NameRequest::Failed;
    }
}

DBusNameOwnership::NameRequest DBusNameOwnership::ownName(const std::string& name, std::string consequence,
                                                          std::function<void()> onOwnedByAnother)
{
    // Stored before the request, so that connectionOpened() tries again even if this one fails or
    // there is no bus yet. If another process holds the name now, the caller learns it from the
    // result; onOwnedByAnother is not called here.
    ownedName_ = name;
    ownedByAnotherConsequence_ = std::move(consequence);
    onOwnedByAnother_ = std::move(onOwnedByAnother);
    const auto request = connection_() != nullptr ? requestName(name) : NameRequest::Failed;
    if (request == NameRequest::OwnedByAnother) {
        warnOwnedByAnother(name);
    }
    return request;
}

bool DBusNameOwnership::connectionOpened()
{
    for (auto& [name, followed] : followed_) {
        startFollowing(followed);
    }
    connectionHandlers_.callAll(connection_());
    nameWatches_.renewAll();
    // Only a name known to be held by another process gives the connection up. A request that
    // failed is logged by requestName() and the connection stays in use.
    if (!ownedName_ || requestName(*ownedName_) != NameRequest::OwnedByAnother) {
        return true;
    }
    // Told while the bus can still name the owner.
    warnOwnedByAnother(*ownedName_);
    if (onOwnedByAnother_) {
        onOwnedByAnother_();
    }
    return false;
}

void DBusNameOwnership::warnOwnedByAnother(const std::string& name)
{
    // The owner may leave between the refused request and this question; the warning then goes out
    // without a process.
    if (const auto pid = ownerProcessId(name)) {
        Log::warning("another process owns {} on this session bus (pid {}, {}); {}", name, *pid, commandOf(*pid),
                     ownedByAnotherConsequence_);
    } else {
        Log::warning("another process owns {} on this session bus; {}", name, ownedByAnotherConsequence_);
    }
}

std::optional<std::uint32_t> DBusNameOwnership::ownerProcessId(const std::string& name)
{
    auto* connection = connection_();
    if (connection == nullptr) {
        return std::nullopt;
    }
    try {
        return askBusDaemon<std::uint32_t>(*connection, "GetConnectionUnixProcessID", name);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

Registration DBusNameOwnership::addConnectionHandler(ConnectionHandler onConnection)
{
    if (auto* connection = connection_()) {
        onConnection(connection);
    }
    return connectionHandlers_.registration(connectionHandlers_.add(std::move(onConnection)));
}

Registration DBusNameOwnership::watchConnection(std::function<void(bool connected)> onChange)
{
    // Handlers are told of the connection open now: only a change is passed on.
    auto connected = std::make_shared<bool>(connection_() != nullptr);
    return addConnectionHandler([connected, onChange = std::move(onChange)](sdbus::IConnection* connection) {
        if (std::exchange(*connected, connection != nullptr) != (connection != nullptr)) {
            onChange(connection != nullptr);
        }
    });
}

void DBusNameOwnership::connectionClosing()
{
    // Told first, while the matches still exist. Clearing each tracker afterwards keeps an owner
    // from this connection from being matched against messages on the next.
    connectionHandlers_.callAll(nullptr);
    nameWatches_.endMatches();
    for (auto& [name, followed] : followed_) {
        followed.match.reset();
        followed.tracker->setOwner({});
    }
}

std::shared_ptr<const NameOwnerTracker> DBusNameOwnership::followOwner(const std::string& name)
{
    // A name already followed keeps its tracker and match; only a new entry subscribes here.
    auto [it, added] = followed_.try_emplace(name, Followed{std::make_shared<NameOwnerTracker>(name), {}});
    if (added && isPlainBusName(name)) {
        startFollowing(it->second);
    }
    return it->second.tracker;
}

void DBusNameOwnership::startFollowing(Followed& followed)
{
    auto* connection = connection_();
    if (connection == nullptr) {
        return;
    }
    const auto& tracker = followed.tracker;
    // Taken as the signal is dispatched, not later on the loop, so that the
    // messages dispatched after it are checked against the new owner.
    auto onSignal = [tracker](sdbus::Message& m) {
        try {
            std::string changed;
            std::string oldOwner;
            std::string newOwner;
            m >> changed >> oldOwner >> newOwner;
            tracker->ownerChanged(m.getSender(), changed, newOwner);
        } catch (...) {
            Log::warning("[IPC] distributed center: dropped an unreadable NameOwnerChanged signal");
        }
    };
    try {
        // Subscribed before asking, so that no change falls between the two.
        followed.match = connection->addMatch(nameOwnerChangedRule(tracker->name()), std::move(onSignal));
        tracker->setOwner(askOwner(*connection, tracker->name()));
    } catch (const std::exception& error) {
        // The entry stays in followed_, so connectionOpened() asks again on the next connection.
        tracker->setOwner({});
        Log::warning("[IPC] distributed center: cannot follow the owner of \"{}\": {}", tracker->name(),
                     DBusValueCodec::describeError(error));
    }
}

Registration DBusNameOwnership::watchName(const std::string& name, std::function<void(bool hasOwner)> onChange)
{
    if (!isPlainBusName(name)) {
        onChange(false);
        return {};
    }
    // The second function repeats the subscription for this watch when a new connection is open.
    const auto id = nameWatches_.add(std::move(onChange),
                                     [this, name](std::uint64_t watch) { subscribeNameWatch(watch, name); });
    auto registration = nameWatches_.registration(id);
    subscribeNameWatch(id, name);
    return registration;
}

void DBusNameOwnership::subscribeNameWatch(std::uint64_t id, const std::string& name)
{
    auto* connection = connection_();
    if (connection == nullptr) {
        nameWatches_.call(id, false);
        return;
    }
    // The posted task may run after this object is gone, hence the weak pointer, which works only
    // if a shared_ptr owns the object. The loop is captured by reference and has to outlive the
    // match.
    auto onSignal = [weak = weak_from_this(), &loop = loop_, id](sdbus::Message& m) {
        try {
            // Anyone may send this signal to us; only the daemon's tells.
            if (m.getSender() != kBusService) {
                return;
            }
            std::string changed;
            std::string oldOwner;
            std::string newOwner;
            m >> changed >> oldOwner >> newOwner;
            // An empty new owner means the name was given up: ":1.42" reports true, "" reports
            // false.
            loop.post([weak, id, owned = !newOwner.empty()] {
                if (auto self = weak.lock()) {
                    self->nameWatches_.call(id, owned);
                }
            });
        } catch (...) {
            Log::warning("[IPC] distributed center: dropped an unreadable NameOwnerChanged signal");
        }
    };
    // Stays false if subscribing or asking fails, so the watcher still gets an answer. A match
    // made before the question failed is dropped again, leaving the watch idle until the next
    // connection.
    bool hasOwner = false;
    try {
        // Subscribed before asking, so that no change falls between the two.
        nameWatches_.setMatch(id, connection->addMatch(nameOwnerChangedRule(name), std::move(onSignal)));
        hasOwner = askBusDaemon<bool>(*connection, "NameHasOwner", name);
    } catch (const std::exception& error) {
        nameWatches_.setMatch(id, {});
        Log::warning("[IPC] distributed center: cannot watch \"{}\": {}", name, DBusValueCodec::describeError(error));
    }
    nameWatches_.call(id, hasOwner);
}

}  // namespace platform
