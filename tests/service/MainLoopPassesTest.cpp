#include <algorithm>
#include <memory>
#include <string>
#include <thread>

#include "core/Log.h"
#include "core/RunLoop.h"
#include <vector>

#include <gtest/gtest.h>

#include "ble/ScannerFixture.h"
#include "core/Timer.h"
#include "link/BeaconScanDataServerService.h"
#include "notify/inprocess/InProcessNotificationCenter.h"
#include "service/BeaconScanService.h"

using platform::Timer;

namespace {

constexpr const char* kPassStart = "kCFRunLoopEntry: enter runloop.";
constexpr const char* kPublishTick = "beacon scan timer blcok";
constexpr const char* kDiscovery = "BLE centralManagerDidDiscoverPeripheral, peripheral=";

// The scanner made by the service, with the simulated radio and the
// in-process center, and the main loop run pass by pass as the service runs
// it, on the virtual clock: what makes the loop pass, seen in the log.
class MainLoopPassesTest : public ScannerTest {
protected:
    MainLoopPassesTest() { platform::NotificationCenter::setDistributedCenter(center); }

    void runUntil(double seconds)
    {
        BeaconScanService::sharedBeaconScanService()->runBeaconScanner();
        auto& loop = time.loop();
        auto passes = loop.addObserver(platform::kRunLoopEntry, true, [](auto) { platform::Log::debug("{}", kPassStart); });
        const auto end = start + platform::toDuration(seconds);
        while (time.clock().now() < end) {
            loop.runOnce(end);
        }
    }

    // Indexes of the publish ticks in the log.
    std::vector<std::size_t> ticks(const std::vector<std::string>& lines) const
    {
        std::vector<std::size_t> found;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i] == kPublishTick) {
                found.push_back(i);
            }
        }
        return found;
    }

    static std::size_t countBetween(const std::vector<std::string>& lines, std::size_t from, std::size_t to,
                                    const std::string& prefix)
    {
        return static_cast<std::size_t>(std::count_if(lines.begin() + static_cast<long>(from),
                                                      lines.begin() + static_cast<long>(to),
                                                      [&prefix](const auto& line) { return line.starts_with(prefix); }));
    }

    std::shared_ptr<platform::InProcessNotificationCenter> center =
        std::make_shared<platform::InProcessNotificationCenter>();
};

TEST_F(MainLoopPassesTest, IdleScanMakesNoPassBetweenPublications)
{
    runUntil(22.0);

    const auto lines = log.lines();
    const auto publishTicks = ticks(lines);
    ASSERT_EQ(publishTicks.size(), 5U) << "at 1, 5, 10, 15 and 20 s";
    EXPECT_EQ(countBetween(lines, publishTicks.front(), publishTicks.back(), kPassStart), 0U);
    EXPECT_EQ(radio->scanStarts().size(), 6U) << "every publication restarts the scan";
}

// 1,000 advertisements of 10 beacons arrive at once between two publications:
// one pass delivers them, and each beacon is reported once in the scan.
TEST_F(MainLoopPassesTest, BurstIsDeliveredInOnePass)
{
    time.loop().scheduleTimer(7.0, false, [this](Timer&) {
        std::thread radioThread([this] {
            for (int i = 0; i < 1000; ++i) {
                const auto beacon = static_cast<std::uint8_t>(i % 10);
                radio->advertise(
                    std::make_shared<platform::Peripheral>(uuid(static_cast<std::uint8_t>(0x80 | beacon)), "b"),
                    IBeaconFrame{uuid(1), 1, beacon, -59}.advertisementData(),
                    platform::Number::numberWithInt(-60 - i));
            }
        });
        radioThread.join();
    });
    runUntil(12.0);

    const auto lines = log.lines();
    const auto publishTicks = ticks(lines);
    ASSERT_EQ(publishTicks.size(), 3U) << "at 1, 5 and 10 s";
    EXPECT_EQ(countBetween(lines, publishTicks[1], publishTicks[2], kDiscovery), 10U);
    EXPECT_LE(countBetween(lines, publishTicks[1], publishTicks[2], kPassStart), 2U);
}

}  // namespace
