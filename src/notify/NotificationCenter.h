#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/Value.h"

namespace platform {

enum class NotificationSuspensionBehavior {
    Drop = 1,
    Coalesce = 2,
    Hold = 3,
    DeliverImmediately = 4,
};

// The per-user distributed notification center: a post reaches every
// observer of its name in every process of the user. Callbacks run on the
// main run loop.
class NotificationCenter {
public:
    // center, observer token, name, object (absent for none), userInfo (absent for none)
    using Callback = void (*)(NotificationCenter* center, const void* observer, const std::string& name,
                              const std::optional<std::string>& object, const std::optional<Dictionary>& userInfo);

    virtual ~NotificationCenter() = default;

    // The center chosen at process start (see setDistributedCenter).
    static std::shared_ptr<NotificationCenter> getDistributedCenter();
    static void setDistributedCenter(std::shared_ptr<NotificationCenter> center);

    virtual void postNotification(const std::string& name, const std::optional<std::string>& object,
                                  const std::optional<Dictionary>& userInfo, bool deliverImmediately) = 0;
    virtual void addObserver(const void* observer, Callback callBack, const std::string& name,
                             const std::optional<std::string>& object, NotificationSuspensionBehavior behavior) = 0;
    virtual void removeEveryObserver(const void* observer) = 0;
};

}  // namespace platform
