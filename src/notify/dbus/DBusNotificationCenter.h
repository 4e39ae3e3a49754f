#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ReconnectBackoff.h"
#include "core/Registration.h"
#include "core/RunLoop.h"
#include "core/Timer.h"
#include "notify/dbus/DBusNameOwnership.h"
#include "notify/NotificationCenter.h"

namespace sdbus {
class IConnection;
}

namespace platform {

// The distributed notification center on the user's session bus. A post is
// one broadcast signal: path kObjectPath, interface kInterface, member
// kMember, arguments (name s, object s with "" for none, userInfo a{sv}).
// Every observed name is one match rule on the signal's first argument, so the
// bus delivers only the names this process listens to; our own posts reach
// our own observers like anyone else's.
//
// The connection is served from a run loop and callbacks run there, after the
// bus dispatch has returned. Failures never reach the caller: without a bus,
// or after it went away, posts are dropped with a log line, and a signal that
// cannot be read is dropped with a log line. A lost connection is given up
// at once (names() tells its connection handlers), and a
// bus that is missing or lost is tried again on a timer, 1 s after the
// failure and then at doubling intervals up to 30 s; once it is back, every
// observed name is subscribed again, so the center is as it was at start.
class DBusNotificationCenter final : public NotificationCenter,
                                     public std::enable_shared_from_this<DBusNotificationCenter> {
public:
    static constexpr std::string_view kObjectPath = "/DistributedNotifications";
    static constexpr std::string_view kInterface = "local.DistributedNotifications";
    static constexpr std::string_view kMember = "Notification";
    static constexpr std::string_view kSignature = "ssa{sv}";
    static constexpr double kMaxReconnectDelay = 30.0;

    // Connects to the session bus named by DBUS_SESSION_BUS_ADDRESS, on the
    // thread of loop. Always returns a center; without a bus it only logs.
    static std::shared_ptr<DBusNotificationCenter> connectToSessionBus(RunLoop& loop);

    // The match rule that subscribes to name, from sender when one is given.
    // Names that the bus and the bus library would read differently inside a
    // rule (a backslash, or a quote together with a comma) get a rule without
    // the name; delivery is then filtered here by name.
    static std::string matchRuleForName(const std::string& name,
                                        const std::optional<std::string>& sender = std::nullopt);

    ~DBusNotificationCenter() override;
    DBusNotificationCenter(const DBusNotificationCenter&) = delete;
    DBusNotificationCenter& operator=(const DBusNotificationCenter&) = delete;

    void postNotification(const std::string& name, const std::optional<std::string>& object,
                          const std::optional<Dictionary>& userInfo, bool deliverImmediately) override;
    void addObserver(const void* observer, Callback callBack, const std::string& name,
                     const std::optional<std::string>& object, NotificationSuspensionBehavior behavior) override;
    void removeEveryObserver(const void* observer) override;

    bool isConnected() const { return connected_; }

    // From now on, observers hear only the connection that owns busName at
    // the time: any other process of the session could post on the same
    // names, and could address its signal to this connection alone, which the
    // bus delivers whatever the match rules say. The rules still name busName,
    // so that the bus sends no one else's broadcasts here; every signal that
    // arrives is then checked against the owner followed by names(), before
    // it is read. vouch, when given, is asked on the loop, before delivery,
    // whether that owner (its unique name) is one to hear at all. Call it
    // before addObserver.
    using Vouch = std::function<bool(const std::string& owner)>;
    void acceptOnlyFrom(const std::string& busName, Vouch vouch = {});

    // Owning and watching well-known names, over this center's connection.
    DBusNameOwnership& names() const { return *names_; }

private:
    struct Bus;
    struct Subscription;
    struct Observation {
        std::uint64_t id;
        const void* observer;
        Callback callBack;
        std::string name;
        std::optional<std::string> object;
    };
    struct PassKey {};

public:
    DBusNotificationCenter(PassKey, RunLoop& loop);

private:
    void connect();
    // Opens the connection; the failure's description when there is none.
    std::optional<std::string> openBus();
    void connectionLost(const std::string& reason);
    void scheduleReconnect(double delay);
    void reconnect();
    // Ends everything made on the connection, then the connection.
    void dropBus();
    void subscribe(const std::string& name);
    void deliver(const std::string& sender, const std::string& name, const std::optional<std::string>& object,
                 const std::optional<Dictionary>& userInfo);

    RunLoop& loop_;
    bool connected_ = false;
    std::unique_ptr<Bus> bus_;
    // Made on the connection, so it goes before it.
    std::shared_ptr<DBusNameOwnership> names_;
    std::shared_ptr<Timer> reconnectTimer_;
    ReconnectBackoff reconnectBackoff_{kMaxReconnectDelay};
    // One match rule per observed name, however many observers it has, so
    // that each signal is read (and a bad one logged) once.
    std::map<std::string, std::unique_ptr<Subscription>> subscriptions_;
    std::vector<Observation> observations_;
    std::uint64_t nextObservationId_ = 1;
    std::optional<std::string> sender_;
    // The owner of sender_, whom alone observers hear.
    std::shared_ptr<const NameOwnerTracker> trusted_;
    Vouch vouch_;
    bool stoodDown_ = false;
};

}  // namespace platform
