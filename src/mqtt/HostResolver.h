#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/RunLoop.h"

namespace platform {

// Finds the addresses of a broker's host without blocking the run loop: a
// host that is an address is read at once; a name is looked up on a
// short-lived thread of its own (the system's resolver may wait on the
// network for seconds), whose answer is handed back on the loop. The answer
// to a lookup that was given up (another one started, or the resolver went
// away) is dropped.
class HostResolver {
public:
    struct Answer {
        // Numeric, in the order the system prefers.
        std::vector<std::string> addresses;
        // Why there are none.
        std::string error;
    };
    using Handler = std::function<void(Answer)>;

    explicit HostResolver(RunLoop& loop) : loop_(loop) {}
    ~HostResolver() { cancel(); }
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;

    // handler runs on the loop, later; at once for an address.
    void resolve(const std::string& host, Handler handler);
    void cancel();

private:
    struct Lookup;

    RunLoop& loop_;
    std::shared_ptr<Lookup> pending_;
};

}  // namespace platform
