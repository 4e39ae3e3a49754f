#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/Registration.h"
#include "core/RunLoop.h"
#include "notify/dbus/NameOwnerTracker.h"
#include "notify/dbus/SignalWatchList.h"

namespace sdbus {
class IConnection;
}

namespace platform {

// Well-known names on the session bus, spoken over the notification center's
// connection: owning one for as long as the process runs (one process of the
// user's session may own a name, so a program that must run once per session
// takes one at start), serving what belongs under it, and watching who owns a
// name. The center tells it of each connection it opens and of each it drops.
class DBusNameOwnership final : public std::enable_shared_from_this<DBusNameOwnership> {
public:
    enum class NameRequest { Owned, OwnedByAnother, Failed };
    // The connection open now, or none while there is no usable one.
    using ConnectionSource = std::function<sdbus::IConnection*()>;
    using ConnectionHandler = std::function<void(sdbus::IConnection* connection)>;

    DBusNameOwnership(RunLoop& loop, ConnectionSource connection);
    ~DBusNameOwnership();
    DBusNameOwnership(const DBusNameOwnership&) = delete;
    DBusNameOwnership& operator=(const DBusNameOwnership&) = delete;

    // The connection open now; none while there is no usable one.
    sdbus::IConnection* connection() const { return connection_(); }

    // Bus names are dots, letters, digits, '_' and '-', so a name with a
    // quote or a backslash is no name and could not stand in a match rule.
    static bool isPlainBusName(const std::string& name);

    // Asks the bus for name without waiting in its queue; this process then
    // owns it until its connection closes.
    NameRequest requestName(const std::string& name);
    // Takes name now and again on each new connection, after what is served
    // under it is in place there (addConnectionHandler). Returns how the first
    // request went (Failed without a bus). Whenever another process holds the
    // name, writes one warning naming that process and ending in consequence
    // (what this process does about it); after a reconnection it then calls
    // onOwnedByAnother, and the connection is given up.
    NameRequest ownName(const std::string& name, std::string consequence, std::function<void()> onOwnedByAnother);
    // The process id the bus daemon gives for name's owner; none when the
    // name has no owner or the bus cannot tell.
    std::optional<std::uint32_t> ownerProcessId(const std::string& name);
    // Calls onConnection with each session-bus connection once it is open
    // (at once when there is one), before the owned name is requested on it,
    // and with none before that connection is dropped; until the
    // registration ends. For what else this process serves on the connection.
    Registration addConnectionHandler(ConnectionHandler onConnection);
    // Calls onChange with false each time the connection goes, and with
    // true each time a new one is open (after the connection handlers),
    // until the registration ends.
    Registration watchConnection(std::function<void(bool connected)> onChange);
    // Calls onChange at once with whether name has an owner (false without a
    // bus), then on the loop each time an owner takes or leaves it, until the
    // registration ends. The watch outlives the connection: it is told
    // nothing while there is none (a caller that cannot wait follows the
    // connection itself), and asks again on each new one.
    Registration watchName(const std::string& name, std::function<void(bool hasOwner)> onChange);
    // The owner of name, followed from now on for as long as this object
    // lives: asked of the bus daemon once per connection, then kept from the
    // daemon's NameOwnerChanged signals as each is dispatched, so that a
    // message can be checked against it with no bus call. No owner while
    // there is no connection. One tracker per name, shared by every caller.
    std::shared_ptr<const NameOwnerTracker> followOwner(const std::string& name);

    // Called by the center. A new connection is open: serves what belongs
    // under the owned name and takes it. Returns whether the connection may
    // go on serving the process (the owned name, if any, is ours on it).
    bool connectionOpened();
    // The connection is about to go: ends everything made on it. A name
    // watch stays registered, without its match, until its owner ends it.
    void connectionClosing();

private:
    struct Followed {
        std::shared_ptr<NameOwnerTracker> tracker;
        SignalWatchList<>::Match match;
    };

    void warnOwnedByAnother(const std::string& name);
    // Makes name watch id's match on the connection open now, then tells it
    // whether name has an owner.
    void subscribeNameWatch(std::uint64_t id, const std::string& name);
    // Subscribes to the name's owner changes, then asks for its owner.
    void startFollowing(Followed& followed);

    RunLoop& loop_;
    ConnectionSource connection_;
    SignalWatchList<bool> nameWatches_;
    SignalWatchList<sdbus::IConnection*> connectionHandlers_;
    std::optional<std::string> ownedName_;
    std::string ownedByAnotherConsequence_;
    std::function<void()> onOwnedByAnother_;
    std::map<std::string, Followed> followed_;
};

}  // namespace platform
