#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/PolledBusSource.h"
#include "core/RunLoop.h"

namespace platform {

// The system-bus connection of the BlueZ central, served by the run loop of
// the thread that made it. Plain sd-bus: signals are handed over as the raw
// message, so a handler reads what it needs in place and nothing is copied.
// When the connection fails, it stops serving and reports the failure once.
class BlueZBus {
public:
    struct Error {
        std::string name;
        std::string message;
        std::string what() const { return "[" + name + "] " + message; }
    };
    using FailureHandler = std::function<void(const std::string& reason)>;
    using SignalHandler = std::function<void(sd_bus_message* signal)>;
    // Exactly one of reply and error is set.
    using ReplyHandler = std::function<void(sd_bus_message* reply, const Error* error)>;
    using Arguments = std::function<void(sd_bus_message* call)>;

    // A method call on its way; destroying it drops the answer.
    class Call;
    // A match rule and its handler; destroying it removes the rule.
    class Subscription;

    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured);
    // throws std::runtime_error when there is none.
    BlueZBus(RunLoop& loop, FailureHandler onFailure);
    BlueZBus(const BlueZBus&) = delete;
    BlueZBus& operator=(const BlueZBus&) = delete;

    bool isActive() const { return source_->isActive(); }
    // Adds the rule at once (the bus has it when this returns; throws
    // std::runtime_error when the bus refuses it), or, with inBackground,
    // without waiting for the bus (a refusal is logged, and the connection
    // kept). The handler is not copied: it must outlive the subscription,
    // which may then be destroyed from inside it. Every Subscription must be
    // destroyed before the bus.
    std::unique_ptr<Subscription> subscribe(const std::string& rule, const SignalHandler& handler,
                                            bool inBackground = false);
    // A call to org.bluez. A call that cannot be sent is answered with an
    // error before this returns, and no call is returned.
    std::unique_ptr<Call> call(const std::string& path, const char* interface, const char* method,
                               const Arguments& arguments, std::chrono::milliseconds timeout, ReplyHandler onReply);

    // Throws std::runtime_error for a negative sd-bus result.
    static int check(int result, const char* what);

private:
    struct SlotRelease {
        void operator()(sd_bus_slot* slot) const { sd_bus_slot_unref(slot); }
    };
    struct BusRelease {
        void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
    };
    using SlotRef = std::unique_ptr<sd_bus_slot, SlotRelease>;

    static int onSignal(sd_bus_message* signal, void* userdata, sd_bus_error*);
    static int onMatchAdded(sd_bus_message* reply, void* userdata, sd_bus_error*);
    static int onReply(sd_bus_message* reply, void* userdata, sd_bus_error*);
    static PolledBusSource::Connection polled(sd_bus* bus);

    std::unique_ptr<sd_bus, BusRelease> bus_;
    // After the connection it serves: made after it, and gone before it.
    std::unique_ptr<PolledBusSource> source_;
};

class BlueZBus::Subscription {
private:
    friend class BlueZBus;
    SlotRef slot_;
};

class BlueZBus::Call {
public:
    Call(const char* method, ReplyHandler handler) : method_(method), handler_(std::move(handler)) {}

private:
    friend class BlueZBus;
    const char* method_;
    ReplyHandler handler_;
    SlotRef slot_;
};

}  // namespace platform
