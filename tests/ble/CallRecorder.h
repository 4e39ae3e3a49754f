#pragma once

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// What an adapter callback received: its name and the address of every
// argument, so that a test can tell the event's own objects from copies.
struct Call {
    std::string callback;
    std::vector<const void*> arguments;
    bool operator==(const Call&) const = default;
};

using Calls = std::vector<Call>;

// A closure that fits any callback of an adapter and records its calls.
inline auto recorder(Calls& calls, std::string name)
{
    return [&calls, name](const auto&... arguments) {
        calls.push_back({name, {static_cast<const void*>(&arguments)...}});
    };
}

inline std::vector<const void*> addresses(const auto&... objects)
{
    return {static_cast<const void*>(&objects)...};
}

// One event of an adapter: how to install its recording callback, and how to
// send the event (giving the addresses its callback must receive).
template <typename Adapter, typename Objects>
struct AdapterEvent {
    std::string callback;
    std::function<void(Adapter&, Calls&)> set;
    std::function<std::vector<const void*>(Adapter&, Objects&)> fire;
};

template <typename Adapter, typename Objects>
void setAll(const std::vector<AdapterEvent<Adapter, Objects>>& events, Adapter& adapter, Calls& calls)
{
    for (const auto& event : events) {
        event.set(adapter, calls);
    }
}

template <typename Adapter, typename Objects>
void fireAll(const std::vector<AdapterEvent<Adapter, Objects>>& events, Adapter& adapter, Objects& objects)
{
    for (const auto& event : events) {
        event.fire(adapter, objects);
    }
}

// With one callback installed, sending every event reaches that callback
// once, with exactly the objects of its own event, in order.
template <typename Adapter, typename Objects>
void expectEachEventReachesOnlyItsOwnCallback(const std::vector<AdapterEvent<Adapter, Objects>>& events)
{
    for (const auto& event : events) {
        SCOPED_TRACE(event.callback);
        Adapter adapter;
        Objects objects;
        Calls calls;
        event.set(adapter, calls);

        fireAll(events, adapter, objects);
        Adapter reference;
        const auto expected = event.fire(reference, objects);

        EXPECT_EQ(calls, (Calls{{event.callback, expected}}));
    }
}
