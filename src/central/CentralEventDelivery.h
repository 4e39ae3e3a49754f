#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "central/CentralManagerDelegate.h"

namespace platform {

// Brings a central's events to the main thread, whichever thread its backend
// reports from. An event is queued on the main run loop and runs there with
// the delegate set at that moment (none when it is gone or cleared), unless
// the central has been destroyed by then. A central detaches its delivery in
// its destructor, on the main thread where events run, so an event may use
// the central it came from. Thread-safe.
class CentralEventDelivery : public std::enable_shared_from_this<CentralEventDelivery> {
public:
    using Event = std::function<void(CentralManagerDelegate* delegate)>;

    explicit CentralEventDelivery(std::weak_ptr<CentralManagerDelegate> delegate) : delegate_(std::move(delegate)) {}

    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate);
    // The central is being destroyed: events still queued are dropped.
    void detach();
    // An event that may reach the delegate up to `lateness` seconds late
    // waits for a wake-up of the main loop's own when there is one.
    void post(Event event, double lateness = 0.0);

private:
    void run(const Event& event);

    std::mutex mutex_;
    bool attached_ = true;
    std::weak_ptr<CentralManagerDelegate> delegate_;
};

}  // namespace platform
