#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/Registration.h"

namespace platform {

// Callbacks told of what a bus connection brings (a signal a match rule lets
// through, or the connection itself opening and closing), each until its
// registration ends; a watch that can make its match again on a new
// connection is renewed there. A callback may end its own registration, or another's,
// while it runs: it is called from a copy, and a walk over every watch skips
// those ended by their turn.
template <typename... Args>
class SignalWatchList {
public:
    using Callback = std::function<void(Args...)>;
    // A match rule's slot as the bus library hands it out (sdbus::Slot),
    // named here so that this header needs none of the library's.
    using Match = std::unique_ptr<void, std::function<void(void*)>>;

    // Makes watch id's match again on the connection open now.
    using Renew = std::function<void(std::uint64_t id)>;

    // Registers callback, without a match yet; returns its id. renew, when
    // given, is called by renewAll.
    std::uint64_t add(Callback callback, Renew renew = {})
    {
        const auto id = nextId_++;
        watches_->emplace(id, Watch{{}, std::move(callback), std::move(renew)});
        return id;
    }

    // Holds the match that feeds watch id, made on the connection open now.
    void setMatch(std::uint64_t id, Match match)
    {
        if (auto it = watches_->find(id); it != watches_->end()) {
            it->second.match = std::move(match);
        }
    }

    // Calls watch id, if it is still registered.
    void call(std::uint64_t id, Args... args)
    {
        if (auto it = watches_->find(id); it != watches_->end()) {
            auto callback = it->second.callback;
            callback(std::forward<Args>(args)...);
        }
    }

    // Calls every watch registered now, in the order they came.
    void callAll(Args... args)
    {
        for (const auto id : ids()) {
            call(id, args...);
        }
    }

    // Renews every watch registered now that has a way to, in the order they
    // came: a new connection is open.
    void renewAll()
    {
        for (const auto id : ids()) {
            if (auto it = watches_->find(id); it != watches_->end() && it->second.renew) {
                auto renew = it->second.renew;
                renew(id);
            }
        }
    }

    // Ends every match, as the connection they were made on is about to go;
    // the watches stay registered until their owners end them.
    void endMatches()
    {
        for (auto& [id, watch] : *watches_) {
            watch.match.reset();
        }
    }

    void remove(std::uint64_t id) { watches_->erase(id); }
    // Ends every watch (with its match).
    void clear() { watches_->clear(); }

    // The registration that ends watch id; harmless once the list is gone.
    Registration registration(std::uint64_t id) const
    {
        return Registration([weak = std::weak_ptr<Watches>(watches_), id] {
            if (auto watches = weak.lock()) {
                watches->erase(id);
            }
        });
    }

private:
    struct Watch {
        Match match;
        Callback callback;
        Renew renew;
    };

    // The watches registered now: a callback may end any of them.
    std::vector<std::uint64_t> ids() const
    {
        std::vector<std::uint64_t> result;
        for (const auto& [id, watch] : *watches_) {
            result.push_back(id);
        }
        return result;
    }
    using Watches = std::map<std::uint64_t, Watch>;

    std::shared_ptr<Watches> watches_ = std::make_shared<Watches>();
    std::uint64_t nextId_ = 1;
};

}  // namespace platform
