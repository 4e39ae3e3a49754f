/*
 * Wraps an sd-bus connection: the constructor opens it and gives its descriptor to a polled
 * source, which then drives all dispatch. Signals and replies come back through static C callbacks
 * that find their C++ handler through the userdata pointer. Setup errors leave as exceptions,
 * while those thrown by a handler during dispatch are caught and logged in the callbacks.
 */
#include "central/bluez/BlueZBus.h"

#include <cstring>
#include <exception>
#include <stdexcept>

#include "core/Log.h"

namespace platform {

namespace {

constexpr const char* kBlueZService = "org.bluez";

}  // namespace

// sd-bus returns a negated errno on failure: -2 with "cannot connect" throws "cannot connect: No
// such file or directory". Zero and positive results pass through, so a call can be checked and
// its value used in one expression.
int BlueZBus::check(int result, const char* what)
{
    if (result < 0) {
        throw std::runtime_error(std::string(what) + ": " + std::strerror(-result));
    }
    return result;
}

BlueZBus::BlueZBus(RunLoop& loop, FailureHandler onFailure)
{
    sd_bus* bus = nullptr;
    const int opened = sd_bus_open_system(&bus);
    // Owned before the first check: if a later step throws, the member closes the connection
    // although the destructor of BlueZBus never runs.
    bus_.reset(bus);
    check(opened, "cannot connect");
    const int fd = check(sd_bus_get_fd(bus_.get()), "no connection");
    source_ = std::make_unique<PolledBusSource>(loop, fd, polled(bus_.get()), std::move(onFailure));
}

// This thread serves nothing else: a ready connection is drained whole.
PolledBusSource::Connection BlueZBus::polled(sd_bus* bus)
{
    return {
        [bus] {
            const int events = check(sd_bus_get_events(bus), "no poll events");
            // An absolute CLOCK_MONOTONIC time in microseconds, not a duration; UINT64_MAX when
            // nothing is due.
            std::uint64_t until = 0;
            check(sd_bus_get_timeout(bus, &until), "no timeout");
            return PolledBusSource::PollState{static_cast<short>(events), until};
        },
        [bus] {
            // Handles at most one message and runs its callbacks from in here. A positive result
            // means there may be more to do, and zero that the connection is drained for now.
            const int result = sd_bus_process(bus, nullptr);
            if (result < 0) {
                throw std::runtime_error(std::strerror(-result));
            }
            return result > 0;
        },
    };
}

std::unique_ptr<BlueZBus::Subscription> BlueZBus::subscribe(const std::string& rule, const SignalHandler& handler,
                                                            bool inBackground)
{
    auto subscription = std::make_unique<Subscription>();
    // The C interface takes a plain void pointer; onSignal restores the const, so the handler is
    // never changed through it.
    auto* userdata = const_cast<SignalHandler*>(&handler);
    sd_bus_slot* slot = nullptr;
    const int added =
        inBackground ? sd_bus_add_match_async(bus_.get(), &slot, rule.c_str(), &BlueZBus::onSignal,
                                              &BlueZBus::onMatchAdded, userdata)
                     : sd_bus_add_match(bus_.get(), &slot, rule.c_str(), &BlueZBus::onSignal, userdata);
    check(added, "cannot subscribe");
    // From here on, destroying the subscription releases the slot, which removes the match.
    subscription->slot_.reset(slot);
    return subscription;
}

std::unique_ptr<BlueZBus::Call> BlueZBus::call(const std::string& path, const char* interface, const char* method,
                                               const Arguments& arguments, std::chrono::milliseconds timeout,
                                               ReplyHandler onReply)
{
    // On the heap before sending, because its address becomes the userdata of onReply; moving the
    // returned pointer leaves that address valid.
    auto call = std::make_unique<Call>(method, std::move(onReply));
    sd_bus_message* message = nullptr;
    try {
        check(sd_bus_message_new_method_call(bus_.get(), &message, kBlueZService, path.c_str(), interface, method),
              method);
        if (arguments) {
            arguments(message);
        }
        sd_bus_slot* slot = nullptr;
        // sd-bus counts in microseconds: 3000 ms becomes 3000000.
        const auto usec = static_cast<std::uint64_t>(std::chrono::microseconds(timeout).count());
        check(sd_bus_call_async(bus_.get(), &slot, message, &BlueZBus::onReply, call.get(), usec), method);
        call->slot_.reset(slot);
    } catch (const std::exception& e) {
        // A local failure takes the form of a bus error, so the handler needs one error path. The
        // name is neither a timeout nor an authorization error to the session's tests.
        const Error error{"org.freedesktop.DBus.Error.Failed", e.what()};
        sd_bus_message_unref(message);
        auto handler = std::move(call->handler_);
        handler(nullptr, &error);
        return nullptr;
    }
    // The pending call no longer needs this reference; its slot keeps track of the answer.
    sd_bus_message_unref(message);
    return call;
}

int BlueZBus::onSignal(sd_bus_message* signal, void* userdata, sd_bus_error*)
{
    // An exception must not unwind through the C frames of sd-bus, so one bad signal costs just
    // itself.
    try {
        (*static_cast<const SignalHandler*>(userdata))(signal);
    } catch (const std::exception& e) {
        Log::warning("BlueZ: dropped a signal: {}", e.what());
    }
    // Zero lets other matching rules see the same signal.
    return 0;
}

// Given, so that sd-bus does not close the connection when the bus refuses a
// rule (a bus limits the rules of a connection).
int BlueZBus::onMatchAdded(sd_bus_message* reply, void*, sd_bus_error*)
{
    if (const sd_bus_error* failure = sd_bus_message_get_error(reply)) {
        Log::warning("BlueZ: the bus refused a match rule: [{}] {}", failure->name,
                  failure->message != nullptr ? failure->message : "");
    }
    return 0;
}

int BlueZBus::onReply(sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    // Taken out first: the handler may destroy the call it belongs to.
    auto& call = *static_cast<Call*>(userdata);
    // The log line in the catch may run after the handler has destroyed the call, so it cannot
    // read the method from there.
    const char* method = call.method_;
    auto handler = std::move(call.handler_);
    try {
        // A call that runs out of time ends here too, with an error reply made by sd-bus itself.
        if (const sd_bus_error* failure = sd_bus_message_get_error(reply)) {
            const Error error{failure->name, failure->message != nullptr ? failure->message : ""};
            handler(nullptr, &error);
        } else {
            handler(reply, nullptr);
        }
    } catch (const std::exception& e) {
        Log::warning("BlueZ: dropped the answer to {}: {}", method, e.what());
    }
    return 0;
}

}  // namespace platform
