#pragma once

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

    // Every property of interface on the object at path of name's owner,
    // values as in a notification's userInfo; none when the owner does not
    // answer within a second.
    std::optional<Dictionary> allProperties(const std::string& name, const std::string& path,
                                            const std::string& interface);
    // Calls onChange on the loop with the changed values each time name's
    // owner announces a change of interface's properties on path, until the
    // registration ends. A watch stays registered, without its match, once
    // the connection it was made on goes.
    Registration watchProperties(const std::string& name, const std::string& path, const std::string& interface,
                                 std::function<void(const Dictionary& changed)> onChange);

private:
    sdbus::IConnection* connection() const;

    RunLoop& loop_;
    std::weak_ptr<DBusNameOwnership> names_;
    SignalWatchList<const Dictionary&> watches_;
    Registration connectionHandler_;
};

}  // namespace platform
