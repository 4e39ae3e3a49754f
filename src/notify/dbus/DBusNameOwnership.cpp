#include "notify/dbus/DBusNameOwnership.h"

#include <exception>
#include <fstream>
#include <utility>

#include <fmt/format.h>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Message.h>

#include "core/Log.h"
#include "notify/dbus/DBusValueCodec.h"

namespace platform {

namespace {

constexpr const char* kBusService = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
constexpr std::uint32_t kDoNotQueue = 4;
constexpr std::uint32_t kPrimaryOwner = 1;
constexpr std::uint32_t kAlreadyOwner = 4;

// Calls a method of the bus daemon and returns its one result.
template <typename Result, typename... Arguments>
Result askBusDaemon(sdbus::IConnection& connection, const char* method, const Arguments&... arguments)
{
    Result result{};
    sdbus::createProxy(connection, kBusService, kBusPath)
        ->callMethod(method)
        .onInterface(kBusService)
        .withArguments(arguments...)
        .storeResultsTo(result);
    return result;
}

// The command name of a process of this user, as the kernel keeps it.
std::string commandOf(std::uint32_t pid)
{
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name.empty() ? "?" : name;
}

}  // namespace

struct DBusNameOwnership::NameWatch {
    sdbus::Slot match;
    std::function<void(bool hasOwner)> onChange;
};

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
        return reply == kPrimaryOwner || reply == kAlreadyOwner ? NameRequest::Owned : NameRequest::OwnedByAnother;
    } catch (const std::exception& error) {
        Log::warning("[IPC] distributed center: cannot own \"{}\": {}", name, DBusValueCodec::describeError(error));
        return NameRequest::Failed;
    }
}

DBusNameOwnership::NameRequest DBusNameOwnership::ownName(const std::string& name,
                                                          std::function<void()> onOwnedByAnother)
{
    ownedName_ = name;
    onOwnedByAnother_ = std::move(onOwnedByAnother);
    const auto request = connection_() != nullptr ? requestName(name) : NameRequest::Failed;
    if (request == NameRequest::OwnedByAnother) {
        warnOwnedByAnother(name);
    }
    return request;
}

bool DBusNameOwnership::connectionOpened()
{
    tellConnectionHandlers(connection_());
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
    if (const auto pid = ownerProcessId(name)) {
        Log::warning("another process owns {} on this session bus (pid {}, {}); this beacon-scanner exits without "
                     "publishing",
                     name, *pid, commandOf(*pid));
    } else {
        Log::warning("another process owns {} on this session bus; this beacon-scanner exits without publishing",
                     name);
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
    const auto id = nextConnectionHandlerId_++;
    if (auto* connection = connection_()) {
        onConnection(connection);
    }
    connectionHandlers_.emplace(id, std::move(onConnection));
    return Registration([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) {
            self->connectionHandlers_.erase(id);
        }
    });
}

void DBusNameOwnership::tellConnectionHandlers(sdbus::IConnection* connection)
{
    for (auto& [id, handler] : connectionHandlers_) {
        handler(connection);
    }
}

void DBusNameOwnership::connectionClosing()
{
    tellConnectionHandlers(nullptr);
    for (auto& [id, watch] : nameWatches_) {
        watch->match.reset();
    }
}

Registration DBusNameOwnership::watchName(const std::string& name, std::function<void(bool hasOwner)> onChange)
{
    auto* connection = connection_();
    if (connection == nullptr || !isPlainBusName(name)) {
        onChange(false);
        return {};
    }
    const auto id = nextNameWatchId_++;
    bool hasOwner = false;
    try {
        auto watch = std::make_unique<NameWatch>();
        const auto rule = fmt::format("type='signal',sender='{}',path='{}',interface='{}',member='NameOwnerChanged',"
                                      "arg0='{}'", kBusService, kBusPath, kBusService, name);
        // Subscribed before asking, so that no change falls between the two.
        watch->match = connection->addMatch(rule, [weak = weak_from_this(), &loop = loop_, id](sdbus::Message& m) {
            try {
                std::string changed;
                std::string oldOwner;
                std::string newOwner;
                m >> changed >> oldOwner >> newOwner;
                loop.post([weak, id, owned = !newOwner.empty()] {
                    if (auto self = weak.lock()) {
                        self->nameOwnerChanged(id, owned);
                    }
                });
            } catch (...) {
                Log::warning("[IPC] distributed center: dropped an unreadable NameOwnerChanged signal");
            }
        });
        hasOwner = askBusDaemon<bool>(*connection, "NameHasOwner", name);
        watch->onChange = onChange;
        nameWatches_.emplace(id, std::move(watch));
    } catch (const std::exception& error) {
        Log::warning("[IPC] distributed center: cannot watch \"{}\": {}", name, DBusValueCodec::describeError(error));
        onChange(false);
        return {};
    }
    nameWatches_.at(id)->onChange(hasOwner);
    return Registration([weak = weak_from_this(), id] {
        if (auto self = weak.lock()) {
            self->nameWatches_.erase(id);
        }
    });
}

void DBusNameOwnership::nameOwnerChanged(std::uint64_t watchId, bool hasOwner)
{
    if (auto it = nameWatches_.find(watchId); it != nameWatches_.end()) {
        // A copy: the callback may end its own watch.
        auto onChange = it->second->onChange;
        onChange(hasOwner);
    }
}

}  // namespace platform
