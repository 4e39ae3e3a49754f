#include "central/bluez/BlueZCentralManager.h"

#include "central/bluez/BlueZCentralSession.h"
#include "core/RunLoop.h"
#include "core/RunLoopThread.h"

namespace platform {

// The main-thread half: what the delegate sees. Events from the bus thread
// reach it as closures on the main loop, holding it weakly.
class BlueZCentralManager::Delivery {
public:
    Delivery(CentralManager& owner, std::weak_ptr<CentralManagerDelegate> delegate)
        : owner_(&owner), delegate_(std::move(delegate))
    {
    }

    void detach() { owner_ = nullptr; }
    ManagerState state() const { return state_; }
    bool isScanning() const { return scanning_; }
    void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) { delegate_ = std::move(delegate); }

    std::uint64_t startScan()
    {
        scanning_ = true;
        return ++scan_;
    }
    void stopScan() { scanning_ = false; }

    void deliverState(ManagerState state)
    {
        state_ = state;
        if (auto delegate = delegate_.lock(); delegate && owner_ != nullptr) {
            delegate->centralManagerDidUpdateState(*owner_);
        }
    }

    // A report of an earlier scan, or one after the stop, is dropped.
    void deliverDiscovery(const BlueZCentralSession::Discovery& discovery)
    {
        auto delegate = delegate_.lock();
        if (delegate && owner_ != nullptr && scanning_ && discovery.scan == scan_) {
            delegate->centralManagerDidDiscoverPeripheral(*owner_, discovery.peripheral, discovery.advertisementData,
                                                          discovery.RSSI);
        }
    }

private:
    CentralManager* owner_;
    std::weak_ptr<CentralManagerDelegate> delegate_;
    ManagerState state_ = ManagerStateUnknown;
    bool scanning_ = false;
    std::uint64_t scan_ = 0;
};

// The bus thread and the session confined to it: the session is made,
// used and destroyed only by closures run there.
class BlueZCentralManager::Platform {
public:
    Platform(BlueZCentralSession::Outlet outlet, ReportedData reported)
    {
        thread_.post([this, outlet = std::move(outlet), reported = std::move(reported)]() mutable {
            session_ = std::make_unique<BlueZCentralSession>(RunLoop::current(), std::move(outlet), std::move(reported));
        });
    }
    ~Platform()
    {
        thread_.post([this] { session_.reset(); });
    }
    Platform(const Platform&) = delete;
    Platform& operator=(const Platform&) = delete;

    void post(std::function<void(BlueZCentralSession&)> work)
    {
        thread_.post([this, work = std::move(work)] { work(*session_); });
    }

private:
    std::unique_ptr<BlueZCentralSession> session_;
    // Last: destroyed first, so the thread has ended before session_ goes.
    RunLoopThread thread_;
};

BlueZCentralManager::BlueZCentralManager(std::weak_ptr<CentralManagerDelegate> delegate, ReportedData reported)
    : delivery_(std::make_shared<Delivery>(*this, std::move(delegate)))
{
    std::weak_ptr<Delivery> weak = delivery_;
    BlueZCentralSession::Outlet outlet{
        [weak](ManagerState state) {
            RunLoop::main().post([weak, state] {
                if (auto delivery = weak.lock()) {
                    delivery->deliverState(state);
                }
            });
        },
        [weak](BlueZCentralSession::Discovery discovery) {
            RunLoop::main().post([weak, discovery = std::move(discovery)] {
                if (auto delivery = weak.lock()) {
                    delivery->deliverDiscovery(discovery);
                }
            });
        },
    };
    platform_ = std::make_shared<Platform>(std::move(outlet), std::move(reported));
    // The session connects only once this closure has passed through the main
    // loop: a creator that holds back its posts (RunLoop::DeferredPosts) sees
    // no event before it has stored the central.
    RunLoop::main().post([weakPlatform = std::weak_ptr<Platform>(platform_)] {
        if (auto platform = weakPlatform.lock()) {
            platform->post([](BlueZCentralSession& session) { session.start(); });
        }
    });
}

BlueZCentralManager::~BlueZCentralManager()
{
    delivery_->detach();
}

CentralManager::Factory BlueZCentralManager::factory(ReportedData reported)
{
    return [reported](std::weak_ptr<CentralManagerDelegate> delegate) -> std::unique_ptr<CentralManager> {
        return std::make_unique<BlueZCentralManager>(std::move(delegate), reported);
    };
}

ManagerState BlueZCentralManager::state() const
{
    return delivery_->state();
}

void BlueZCentralManager::scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>& services,
                                                         const std::optional<Dictionary>& options)
{
    const auto scan = delivery_->startScan();
    const bool allowDuplicates = CentralManager::allowsDuplicates(options);
    platform_->post([scan, services, allowDuplicates](BlueZCentralSession& session) {
        session.scan(scan, services, allowDuplicates);
    });
}

void BlueZCentralManager::stopScan()
{
    delivery_->stopScan();
    platform_->post([](BlueZCentralSession& session) { session.stop(); });
}

bool BlueZCentralManager::isScanning() const
{
    return delivery_->isScanning();
}

void BlueZCentralManager::setDelegate(std::weak_ptr<CentralManagerDelegate> delegate)
{
    delivery_->setDelegate(std::move(delegate));
}

}  // namespace platform
