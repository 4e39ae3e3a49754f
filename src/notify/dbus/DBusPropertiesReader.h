#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Registration.h"
#include "core/RunLoop.h"
#include "core/Value.h"
#include "notify/dbus/SignalWatchList.h"

namespace sdbus {
class IConnection;
}

namespace platform {

class DBusNameOwnership;
class NameOwnerTracker;

// A peer's read-only properties (org.freedesktop.DBus.Properties), read over
// the notification center's connection: what the status publisher serves, as
// another process sees it. Without a bus it answers none and watches nothing.
class DBusPropertiesReader final : public std::enable_shared_from_this<DBusPropertiesReader> {
    struct PassKey {};

public:
    // Reads over the connection names speaks on; callbacks run on loop.
    static std::shared_ptr<DBusPropertiesReader> make(RunLoop& loop, DBusNameOwnership& names);

    DBusPropertiesReader(PassKey, RunLoop& loop, DBusNameOwnership& names);
    DBusPropertiesReader(const DBusPropertiesReader&) = delete;
    DBusPropertiesReader& operator=(const DBusPropertiesReader&) = delete;

    struct Reply {
        // Values as in a notification's userInfo; none when the peer has no
        // such object or interface, or did not answer.
        std::optional<Dictionary> properties;
        // False when the peer did not answer within a second: asking again
        // later may tell more.
        bool answered = true;
    };

    // Every property of interface on the object at path of name's owner.
    Reply allProperties(const std::string& name, const std::string& path, const std::string& interface);
    // Calls onChange on the loop with the changed values each time name's
    // owner announces a change of interface's properties on path, until the
    // registration ends. A watch outlives the connection it was made on: its
    // match goes with that connection and is made again on the next one.
    Registration watchProperties(const std::string& name, const std::string& path, const std::string& interface,
                                 std::function<void(const Dictionary& changed)> onChange);

private:
    // What one watch listens to: its match rule, and the owner whose
    // signals alone it believes.
    struct Subject {
        std::string name;
        std::string rule;
        std::shared_ptr<const NameOwnerTracker> owner;
    };

    sdbus::IConnection* connection() const;
    // Makes watch id's match on the connection open now, if any.
    void subscribe(std::uint64_t id, const Subject& subject);

    RunLoop& loop_;
    std::weak_ptr<DBusNameOwnership> names_;
    SignalWatchList<const Dictionary&> watches_;
    Registration connectionHandler_;
};

}  // namespace platform
