/*
 * Records posts and hands each to its matching observers through the main run loop. A post is
 * stored and its receivers are chosen under one hold of mutex_; the deliveries are queued after it
 * is released, so callbacks run without the lock and may call the center again. Entries are shared
 * between registrations_ and the queued deliveries, and their active flag tells a delivery that
 * its observer has gone. The query methods return copies taken under the lock.
 */
#include "notify/inprocess/InProcessNotificationCenter.h"

#include <algorithm>
#include <atomic>

#include "core/RunLoop.h"

namespace platform {

// The first two fields are filled in before the entry joins registrations_ and stay unchanged, so
// deliver reads them without the lock; active changes later and is atomic for that reason.
struct InProcessNotificationCenter::Entry {
    Observation observation;
    Callback callBack;
    // Cleared on removal, so a delivery already queued for it is dropped.
    std::atomic<bool> active{true};
};

InProcessNotificationCenter::~InProcessNotificationCenter()
{
    std::lock_guard lock(mutex_);
    for (auto& entry : registrations_) {
        entry->active = false;
    }
}

bool InProcessNotificationCenter::matches(const Entry& entry, const std::string& name,
                                          const std::optional<std::string>& object)
{
    const auto& observation = entry.observation;
    // An observer without an object hears the name from any sender. One registered for "a" hears
    // neither posts from "b" nor posts without an object.
    return observation.name == name && (!observation.object || observation.object == object);
}

void InProcessNotificationCenter::postNotification(const std::string& name, const std::optional<std::string>& object,
                                                   const std::optional<Dictionary>& userInfo, bool deliverImmediately)
{
    auto& mainLoop = RunLoop::main();
    Post post{name, object, userInfo, deliverImmediately, mainLoop.now()};
    std::vector<std::shared_ptr<Entry>> receivers;
    {
        // Held over both steps, so an observer added from another thread cannot slip in between
        // the record and the choice of receivers.
        std::lock_guard lock(mutex_);
        posts_.push_back(post);
        for (const auto& entry : registrations_) {
            if (matches(*entry, name, object)) {
                receivers.push_back(entry);
            }
        }
    }
    // One queued delivery per observer, like one incoming message each; the
    // center is held weakly so that a delivery outliving it is dropped.
    for (auto& entry : receivers) {
        // The delivery has its own copy of the post, so clearPosts does not affect it. Without a
        // shared_ptr owner weak_from_this is empty and every delivery would be dropped.
        mainLoop.post([weak = weak_from_this(), entry, post] {
            if (auto center = weak.lock()) {
                center->deliver(*entry, post);
            }
        });
    }
}

void InProcessNotificationCenter::deliver(const Entry& entry, const Post& post)
{
    // Tested when the delivery's turn comes, not when it was queued.
    if (entry.active) {
        entry.callBack(this, entry.observation.observer, post.name, post.object, post.userInfo);
    }
}

void InProcessNotificationCenter::addObserver(const void* observer, Callback callBack, const std::string& name,
                                              const std::optional<std::string>& object,
                                              NotificationSuspensionBehavior behavior)
{
    if (callBack == nullptr) {
        return;
    }
    auto entry = std::make_shared<Entry>();
    entry->observation = Observation{observer, name, object, behavior};
    entry->callBack = callBack;
    std::lock_guard lock(mutex_);
    // Not checked for duplicates: an observer added twice for one name is called twice per post.
    registrations_.push_back(std::move(entry));
}

void InProcessNotificationCenter::removeEveryObserver(const void* observer)
{
    std::lock_guard lock(mutex_);
    // Matches by pointer alone, so the observer's registrations go for all names and objects at
    // once.
    std::erase_if(registrations_, [observer](const auto& entry) {
        if (entry->observation.observer != observer) {
            return false;
        }
        entry->active = false;
        return true;
    });
}

std::vector<InProcessNotificationCenter::Post> InProcessNotificationCenter::posts() const
{
    std::lock_guard lock(mutex_);
    return posts_;
}

std::vector<InProcessNotificationCenter::Post> InProcessNotificationCenter::postsNamed(const std::string& name) const
{
    std::vector<Post> named;
    // Walks a copy, so its elements can be moved out while posts_ stays whole.
    for (auto& post : posts()) {
        if (post.name == name) {
            named.push_back(std::move(post));
        }
    }
    return named;
}

void InProcessNotificationCenter::clearPosts()
{
    std::lock_guard lock(mutex_);
    posts_.clear();
}

std::vector<InProcessNotificationCenter::Observation> InProcessNotificationCenter::observations() const
{
    std::lock_guard lock(mutex_);
    std::vector<Observation> out;
    out.reserve(registrations_.size());
    for (const auto& entry : registrations_) {
        out.push_back(entry->observation);
    }
    return out;
}

std::size_t InProcessNotificationCenter::observerCount(const std::string& name) const
{
    // Called without holding mutex_, which observations locks itself and which is not recursive.
    auto all = observations();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&name](const auto& observation) { return observation.name == name; }));
}

}  // namespace platform
