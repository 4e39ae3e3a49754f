/*
 * Joins two threads: requests go as closures to a session on the bus thread, and its reports
 * return as delivery events that update this object and call the delegate. Scans are numbered, and
 * each discovery carries the number of its scan, so reports still under way when a scan ends or is
 * replaced can be told apart. Constructing the central sets up the thread and session, but BlueZ
 * is not contacted until start().
 */
#include "central/bluez/BlueZCentralManager.h"

#include "central/bluez/BlueZCentralSession.h"
#include "core/RunLoop.h"
#include "core/RunLoopThread.h"

namespace platform {

// The bus thread and the session confined to it: the session is made,
// used and destroyed only by closures run there.
class BlueZCentralManager::Platform {
public:
    Platform(BlueZCentralSession::Outlet outlet, ReportedData reported)
    {
        // Built inside the closure because RunLoop::current() must be the bus thread's loop, not
        // that of the caller.
        thread_.post([this, outlet = std::move(outlet), reported = std::move(reported)]() mutable {
            session_ = std::make_unique<BlueZCentralSession>(RunLoop::current(), std::move(outlet), std::move(reported));
        });
    }
    ~Platform()
    {
        // The session invalidates its timers and closes its bus as it goes, which has to happen on
        // the thread that serves them.
        thread_.post([this] { session_.reset(); });
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    void post(std::function<void(BlueZCentralSession&)> work)
    {
        // There is no null test: this relies on the constructor's closure, posted first, having
        // made the session.
        thread_.post([this, work = std::move(work)] { work(*session_); });
    }

private:
    std::unique_ptr<BlueZCentralSession> session_;
    // Last: destroyed first, so the thread has ended before session_ goes.
    RunLoopThread thread_;
};

BlueZCentralManager::BlueZCentralManager(std::weak_ptr<CentralManagerDelegate> delegate, ReportedData reported,
                                         double discoveryLateness)
    : delivery_(std::make_shared<CentralEventDelivery>(std::move(delegate)))
{
    // The session reports on the bus thread, and may do so after this central
    // is gone: the detached delivery then drops what it posts.
    BlueZCentralSession::Outlet outlet{
        [this, delivery = delivery_](ManagerState state) {
            // On the bus thread this is merely copied, not dereferenced, since the central may
            // already be gone. The captured delivery is a shared pointer and stays valid
            // regardless.
            delivery->post([this, state](CentralManagerDelegate* delegate) { deliverState(state, delegate); });
        },
        [this, delivery = delivery_, discoveryLateness](BlueZCentralSession::Discovery discovery) {
            // Discoveries alone carry the lateness; a state change is posted without it.
            delivery->post(
                [this, discovery = std::move(discovery)](CentralManagerDelegate* delegate) {
                    deliverDiscovery(discovery.scan, discovery.peripheral, discovery.advertisementData,
                                     discovery.RSSI, delegate);
                },
                discoveryLateness);
        },
    };
    platform_ = std::make_shared<Platform>(std::move(outlet), std::move(reported));
}

BlueZCentralManager::~BlueZCentralManager()
{
    // Must come before the members go: platform_ is destroyed first, and its session can still
    // report until the thread ends.
    delivery_->detach();
}

void BlueZCentralManager::start()
{
    platform_->post([](BlueZCentralSession& session) { session.start(); });
}

void BlueZCentralManager::deliverState(ManagerState state, CentralManagerDelegate* delegate)
{
    // Stored before the delegate is told, so state() gives the new value inside the callback, and
    // stored even when there is no delegate.
    state_ = state;
    if (delegate != nullptr) {
        delegate->centralManagerDidUpdateState(*this);
    }
}

void BlueZCentralManager::deliverDiscovery(std::uint64_t scan, const std::shared_ptr<Peripheral>& peripheral,
                                           const Dictionary& advertisementData, const std::optional<Number>& RSSI,
                                           CentralManagerDelegate* delegate)
{
    // The flag alone is not enough: after a stop and a restart it is true again, but a late report
    // of scan 1 does not match scan 2 and is dropped.
    if (delegate != nullptr && scanning_ && scan == scan_) {
        delegate->centralManagerDidDiscoverPeripheral(*this, peripheral, advertisementData, RSSI);
    }
}

CentralManager::Factory BlueZCentralManager::factory(ReportedData reported, double discoveryLateness)
{
    // The captured values are copied into each central, so the factory can be called repeatedly.
    return [reported, discoveryLateness](
               std::weak_ptr<CentralManagerDelegate> delegate) -> std::unique_ptr<CentralManager> {
        return std::make_unique<BlueZCentralManager>(std::move(delegate), reported, discoveryLateness);
    };
}

ManagerState BlueZCentralManager::state() const
{
    return state_;
}

void BlueZCentralManager::scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>& services,
                                                         const std::optional<Dictionary>& options)
{
    scanning_ = true;
    // Incremented before use, so the first scan is 1; the session uses 0 for "no scan". Calling
    // this during a scan replaces it, and the old scan's reports stop matching at once.
    const auto scan = ++scan_;
    // Reduced to a flag here, so the options themselves do not cross to the bus thread.
    const bool allowDuplicates = CentralManager::allowsDuplicates(options);
    platform_->post([scan, services, allowDuplicates](BlueZCentralSession& session) {
        session.scan(scan, services, allowDuplicates);
    });
}

void BlueZCentralManager::stopScan()
{
    // Takes effect immediately for discoveries already queued on this side, before the session has
    // handled the stop.
    scanning_ = false;
    platform_->post([](BlueZCentralSession& session) { session.stop(); });
}

bool BlueZCentralManager::isScanning() const
{
    return scanning_;
}

void BlueZCentralManager::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    delivery_->setDelegate(std::move(delegate));
}

}  // namespace platform
