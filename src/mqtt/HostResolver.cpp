/*
 * Resolves a host in two steps: a numeric reading on the caller's thread, then, if that finds
 * nothing, a system lookup on a detached thread. The thread and the resolver share a Lookup, whose
 * flag cancel sets. The flag is tested before the answer is posted and again before the handler
 * runs.
 */
#include "mqtt/HostResolver.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

namespace platform {

struct HostResolver::Lookup {
    std::mutex mutex;
    bool abandoned = false;

    bool isAbandoned()
    {
        std::lock_guard lock(mutex);
        return abandoned;
    }
};

namespace {

HostResolver::Answer lookUp(const std::string& host, int flags)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing an address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags;
    addrinfo* list = nullptr;
    HostResolver::Answer answer;
    if (const int code = ::getaddrinfo(host.c_str(), nullptr, &hints, &list); code != 0) {
        answer.error = code == EAI_SYSTEM ? std::system_category().message(errno) : ::gai_strerror(code);
        return answer;
    }
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        char text[NI_MAXHOST] = {};
        if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0 &&
            std::find(answer.addresses.begin(), answer.addresses.end(), text) == answer.addresses.end()) {
            answer.addresses.emplace_back(text);
        }
    }
    ::freeaddrinfo(list);
    return answer;
}

}  // namespace

void HostResolver::resolve(const std::string& host, Handler handler)
{
    cancel();
    // AI_NUMERICHOST rules out a name lookup, so this does not wait on the network.
    if (auto answer = lookUp(host, AI_NUMERICHOST); !answer.addresses.empty()) {
        handler(std::move(answer));
        return;
    }
    auto lookup = std::make_shared<Lookup>();
    pending_ = lookup;
    // Captures the loop's address and not this, as the thread may outlive the resolver.
    std::thread([lookup, loop = &loop_, host, handler = std::move(handler)]() mutable {
        auto answer = lookUp(host, 0);
        // Under the lock, so that a resolver that is going away either
        // stops this post or sees it queued on a loop that outlives it.
        std::lock_guard lock(lookup->mutex);
        if (lookup->abandoned) {
            return;
        }
        loop->post([lookup, handler = std::move(handler), answer = std::move(answer)]() mutable {
            // The lock is released again before the handler runs, so the handler may itself call
            // resolve or cancel.
            if (!lookup->isAbandoned()) {
                handler(std::move(answer));
            }
        });
    }).detach();
}

void HostResolver::cancel()
{
    if (pending_) {
        std::lock_guard lock(pending_->mutex);
        pending_->abandoned = true;
    }
    // Outside the lock's scope, since this may free the mutex.
    pending_.reset();
}

}  // namespace platform
