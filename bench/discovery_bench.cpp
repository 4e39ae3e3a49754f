// Cost of one beacon discovery and of one publication of the found list, for
// 10, 1,000 and 10,000 distinct beacons heard. The log goes to a discarding
// sink and the companion link to a center that drops every post, so what is
// measured is the scanner's own work (parsing, the found list, the message).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "ble/IBeaconFrame.h"
#include "ble/TBBeacon.h"
#include "ble/TBBeaconScanner.h"
#include "central/CentralManager.h"
#include "central/Peripheral.h"
#include "central/simulated/SimulatedRadio.h"
#include "core/Log.h"
#include "core/RunLoop.h"
#include "link/BeaconScanDataServerService.h"
#include "service/BeaconScanService.h"
#include "notify/NotificationCenter.h"

namespace {

class DiscardingCenter : public platform::NotificationCenter {
public:
    void postNotification(const std::string&, const std::optional<std::string>&,
                          const std::optional<platform::Dictionary>&, bool) override
    {
    }
    void addObserver(const void*, Callback, const std::string&, const std::optional<std::string>&,
                     platform::NotificationSuspensionBehavior) override
    {
    }
    void removeEveryObserver(const void*) override {}
};

struct Advertisement {
    std::shared_ptr<platform::Peripheral> peripheral;
    platform::Dictionary data;
};

platform::Uuid numbered(std::uint8_t kind, std::uint32_t n)
{
    platform::Uuid::Bytes bytes{};
    bytes[0] = kind;
    bytes[12] = static_cast<std::uint8_t>(n >> 24);
    bytes[13] = static_cast<std::uint8_t>(n >> 16);
    bytes[14] = static_cast<std::uint8_t>(n >> 8);
    bytes[15] = static_cast<std::uint8_t>(n);
    return platform::Uuid(bytes);
}

std::vector<Advertisement> advertisements(std::size_t count)
{
    std::vector<Advertisement> result;
    result.reserve(count);
    for (std::uint32_t n = 0; n < count; ++n) {
        // A few proximity UUIDs, each with many major/minor pairs, as sites deploy them.
        const auto major = static_cast<std::uint16_t>(n / 16);
        const auto minor = static_cast<std::uint16_t>(n % 16);
        result.push_back(
            {std::make_shared<platform::Peripheral>(numbered(0xD0, n), "Beacon " + std::to_string(n)),
             IBeaconFrame{numbered(0xB0, n % 4), major, minor, -59}.advertisementData()});
    }
    return result;
}

platform::Number rssiFor(std::size_t step)
{
    return platform::Number::numberWithInt(-40 - static_cast<int>((step * 7) % 50));
}

// A powered-on scanner made by the service, as the product makes it, with
// every beacon of the list heard once.
class Scene {
public:
    explicit Scene(std::size_t beacons)
        : radio_(std::make_shared<platform::SimulatedRadio>(platform::ManagerStatePoweredOn)),
          advertisements_(advertisements(beacons))
    {
        platform::Log::discard();
        platform::NotificationCenter::setDistributedCenter(std::make_shared<DiscardingCenter>());
        platform::CentralManager::setFactory(radio_->factory());
        auto service = BeaconScanService::sharedBeaconScanService();
        service->runBeaconScanner();
        platform::RunLoop::main().drainPosted();
        scanner_ = service->beaconScanner();
        for (std::size_t i = 0; i < advertisements_.size(); ++i) {
            discover(i);
        }
    }

    ~Scene()
    {
        scanner_.reset();
        BeaconScanService::removeBeaconScanService();
        BeaconScanDataServerService::removeServiceManager();
        platform::CentralManager::setFactory(nullptr);
        platform::NotificationCenter::setDistributedCenter(nullptr);
    }

    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // The central's discovery event for the step-th advertisement (cycling
    // through the beacons, each time with another signal strength).
    void discover(std::size_t step)
    {
        const auto& advertisement = advertisements_[step % advertisements_.size()];
        scanner_->centralManagerDelegate()->centralManagerDidDiscoverPeripheral(
            *scanner_->centralManager(), advertisement.peripheral, advertisement.data, rssiFor(step));
    }

    void publish() { scanner_->sendBleDataToVima(*scanner_); }
    std::size_t size() { return scanner_->beacons().size(); }

private:
    std::shared_ptr<platform::SimulatedRadio> radio_;
    std::vector<Advertisement> advertisements_;
    std::shared_ptr<TBBeaconScanner> scanner_;
};

void BM_Discovery(benchmark::State& state)
{
    Scene scene(static_cast<std::size_t>(state.range(0)));
    std::size_t step = 0;
    for (auto _ : state) {
        scene.discover(step++);
    }
    state.counters["beacons"] = static_cast<double>(scene.size());
    state.SetItemsProcessed(state.iterations());
}

void BM_Publication(benchmark::State& state)
{
    const auto beacons = static_cast<std::size_t>(state.range(0));
    Scene scene(beacons);
    std::size_t step = 0;
    for (auto _ : state) {
        // Signal strengths change between publications, so each one sorts.
        state.PauseTiming();
        for (int i = 0; i < 16; ++i) {
            scene.discover(step++ * 7919);
        }
        state.ResumeTiming();
        scene.publish();
    }
    state.counters["beacons"] = static_cast<double>(scene.size());
}

}  // namespace

BENCHMARK(BM_Discovery)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_Publication)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
