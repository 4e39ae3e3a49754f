#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "notify/NotificationCenter.h"

namespace platform {

// A notification center confined to this process, for tests and demos: a post
// reaches the observers of its name later, through the main run loop, as a
// post to the per-user center would. It keeps every post it was given so that
// a test can read what was sent. Must be owned by a std::shared_ptr.
class InProcessNotificationCenter final : public NotificationCenter,
                                          public std::enable_shared_from_this<InProcessNotificationCenter> {
public:
    struct Post {
        std::string name;
        std::optional<std::string> object;
        std::optional<Dictionary> userInfo;
        bool deliverImmediately;
        TimePoint time;  // on the main run loop's clock
    };
    struct Observation {
        const void* observer;
        std::string name;
        std::optional<std::string> object;
        NotificationSuspensionBehavior behavior;
    };

    InProcessNotificationCenter() = default;
    ~InProcessNotificationCenter() override;
    InProcessNotificationCenter(const InProcessNotificationCenter&) = delete;
    InProcessNotificationCenter& operator=(const InProcessNotificationCenter&) = delete;

    void postNotification(const std::string& name, const std::optional<std::string>& object,
                          const std::optional<Dictionary>& userInfo, bool deliverImmediately) override;
    void addObserver(const void* observer, Callback callBack, const std::string& name,
                     const std::optional<std::string>& object, NotificationSuspensionBehavior behavior) override;
    void removeEveryObserver(const void* observer) override;

    // Every post so far, oldest first.
    std::vector<Post> posts() const;
    std::vector<Post> postsNamed(const std::string& name) const;
    void clearPosts();
    // The registrations in place now.
    std::vector<Observation> observations() const;
    std::size_t observerCount(const std::string& name) const;

private:
    struct Entry;

    static bool matches(const Entry& entry, const std::string& name,
                        const std::optional<std::string>& object);
    void deliver(const Entry& entry, const Post& post);

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> registrations_;
    std::vector<Post> posts_;
};

}  // namespace platform
