#include <algorithm>
#include <string>
#include <vector>
#include <thread>

#include <gtest/gtest.h>

#include "central/CentralManager.h"
#include "core/Log.h"
#include "core/RunLoop.h"
#include "core/Timer.h"
#include "service/BeaconScanService.h"
#include "support/LogCapture.h"
#include "support/ProcessScope.h"
#include "support/VirtualTime.h"

using platform::Timer;

namespace {

constexpr const char* kStartLine = "-[BeaconScanService startThread]";
constexpr const char* kKeepRunningYes = "shouldKeepRunning = Yes";

class BeaconScanServiceTest : public ::testing::Test {
protected:
    // No Bluetooth: the worker's scanner gets no central, which would post its
    // state event to whichever main loop exists when the worker ends.
    BeaconScanServiceTest()
    {
        platform::CentralManager::setFactory(
            [](std::weak_ptr<platform::CentralManagerDelegate>) -> std::unique_ptr<platform::CentralManager> {
                return nullptr;
            });
    }

    // The detached worker may still be making its scanner; it must not carry
    // on into the next test.
    ~BeaconScanServiceTest() override
    {
        auto service = BeaconScanService::sharedBeaconScanService();
        while (service.use_count() > 2) {
            std::this_thread::yield();
        }
    }

    // Runs the service on the virtual clock until cancelThread at `cancelAt`.
    void runServiceUntil(double cancelAt)
    {
        auto service = BeaconScanService::sharedBeaconScanService();
        time.loop().scheduleTimer(cancelAt, false, [service](Timer&) { service->cancelThread(); });
        service->startThread();
    }

    std::size_t countWithPrefix(const std::string& prefix) const { return log.linesStartingWith(prefix).size(); }

    // The main thread's lines in order; the worker's own line may fall anywhere
    // among them, since the worker runs beside the loop.
    std::vector<std::string> mainThreadLines() const
    {
        auto lines = log.lines();
        std::erase(lines, std::string("-[BeaconScanService startThreadTask]"));
        return lines;
    }

    ProcessScope process;
    VirtualTime time;
    LogCapture log;
};

TEST_F(BeaconScanServiceTest, SharedServiceIsCreatedOnce)
{
    auto first = BeaconScanService::sharedBeaconScanService();
    first->setTestNumber(3);
    auto second = BeaconScanService::sharedBeaconScanService();
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->testNumber(), 3);
    EXPECT_FALSE(second->shouldKeepRunning());
    EXPECT_EQ(second->thread(), nullptr);
    EXPECT_EQ(second->runLoop(), nullptr);
}

TEST_F(BeaconScanServiceTest, FreshServiceHasTestNumberTen)
{
    EXPECT_EQ(BeaconScanService::sharedBeaconScanService()->testNumber(), 10);
}

TEST_F(BeaconScanServiceTest, HeartbeatEveryFiveSecondsAndCancelEndsTheLoop)
{
    runServiceUntil(12.0);

    EXPECT_DOUBLE_EQ(time.elapsed(), 12.0);
    EXPECT_EQ(countWithPrefix("heartbeatTimerFired: "), 2U);
    EXPECT_EQ(log.count("-[BeaconScanService cancelThread]"), 1U);
    EXPECT_EQ(countWithPrefix("[runloop] CFRunLoopGetCurrent() = <RunLoop "), 1U);
    const auto lines = mainThreadLines();
    ASSERT_GE(lines.size(), 2U);
    EXPECT_EQ(lines.back(), "kCFRunLoopExit: exit runloop.");
    EXPECT_EQ(lines[lines.size() - 2], "shouldKeepRunning = No");
    EXPECT_FALSE(BeaconScanService::sharedBeaconScanService()->shouldKeepRunning());
}

TEST_F(BeaconScanServiceTest, EveryPassIsPrecededByTheMainLoopLinesAndFramedByTheObserver)
{
    runServiceUntil(12.0);

    const auto lines = mainThreadLines();
    ASSERT_GE(lines.size(), 4U);
    EXPECT_EQ(lines[0], kStartLine);
    std::size_t passes = 0;
    for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
        if (lines[i] == kKeepRunningYes) {
            ++passes;
            EXPECT_TRUE(lines[i - 1].starts_with(std::string(kStartLine) + ": ")) << i;
            EXPECT_EQ(lines[i + 1], "kCFRunLoopEntry: enter runloop.") << i;
        }
    }
    EXPECT_EQ(passes, log.count("kCFRunLoopEntry: enter runloop."));
    EXPECT_EQ(passes, log.count("kCFRunLoopExit: exit runloop."));
}

TEST_F(BeaconScanServiceTest, HandledSourceRepeatsTheMainLoopLines)
{
    auto& loop = time.loop();
    loop.scheduleTimer(7.0, false, [&loop](Timer&) { loop.post([] { platform::Log::info("source handled"); }); });
    runServiceUntil(9.0);

    const auto lines = mainThreadLines();
    const auto handled = std::find(lines.begin(), lines.end(), "source handled");
    ASSERT_NE(handled, lines.end());
    const auto exit = std::find(handled, lines.end(), "kCFRunLoopExit: exit runloop.");
    ASSERT_GE(std::distance(exit, lines.end()), 3);
    EXPECT_TRUE(exit[1].starts_with(std::string(kStartLine) + ": "));
    EXPECT_EQ(exit[2], kKeepRunningYes);
}

// A signal in the first moments cancels the service while the worker is still
// making its scanner. startThread returns only once the worker has stored it
// and is done with the main loop, which the process destroys as it ends.
TEST_F(BeaconScanServiceTest, CancelWhileTheWorkerMakesTheScannerWaitsForTheWorker)
{
    auto* service = BeaconScanService::sharedBeaconScanService().get();
    platform::CentralManager::setFactory(
        [service](std::weak_ptr<platform::CentralManagerDelegate>) -> std::unique_ptr<platform::CentralManager> {
            while (service->shouldKeepRunning()) {
                std::this_thread::yield();
            }
            return nullptr;
        });
    runServiceUntil(1.0);

    EXPECT_NE(service->beaconScanner(), nullptr);
}

TEST_F(BeaconScanServiceTest, ObserverTracePrintsTheActivityLines)
{
    runServiceUntil(1.0);
    for (const char* line : {"kCFRunLoopEntry: enter runloop.", "kCFRunLoopBeforeTimers: will deal with the timer event.",
                             "kCFRunLoopBeforeSources: will deal with the source event.",
                             "kCFRunLoopBeforeWaiting: will waiting.", "kCFRunLoopAfterWaiting: will end wating.",
                             "kCFRunLoopExit: exit runloop."}) {
        EXPECT_TRUE(log.contains(line)) << line;
    }
}

}  // namespace
