#pragma once

#include <string>
#include <vector>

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
