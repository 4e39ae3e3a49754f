/*
 * Queues events on the main run loop and looks up the delegate only when each one runs. The mutex
 * guards the delegate and the attached flag, not the event call.
 */
#include "central/CentralEventDelivery.h"

#include "core/RunLoop.h"

namespace platform {

void CentralEventDelivery::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
}

void CentralEventDelivery::detach()
{
    std::lock_guard lock(mutex_);
    attached_ = false;
    delegate_.reset();
}

void CentralEventDelivery::post(Event event, double lateness)
{
    // A weak capture lets a queued event outlive the delivery harmlessly: the lock fails and the
    // event is skipped.
    auto run = [weak = weak_from_this(), event = std::move(event)] {
        if (auto delivery = weak.lock()) {
            delivery->run(event);
        }
    };
    if (lateness > 0.0) {
        RunLoop::main().postWithin(lateness, std::move(run));
    } else {
        RunLoop::main().post(std::move(run));
    }
}

void CentralEventDelivery::run(const Event& event)
{
    // Holding a shared_ptr keeps the delegate alive throughout the event. The call comes after the
    // mutex is released, so an event may call setDelegate or detach without deadlocking.
    std::shared_ptr<CentralManagerDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        if (!attached_) {
            return;
        }
        delegate = delegate_.lock();
    }
    // The pointer is null when the delegate is gone, so events must check it.
    event(delegate.get());
}

}  // namespace platform
