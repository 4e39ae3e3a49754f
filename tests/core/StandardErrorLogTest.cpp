#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/Log.h"
#include "core/RunLoop.h"
#include "core/Timer.h"
#include "support/StampedLine.h"
#include "support/VirtualTime.h"

using platform::Log;
using platform::Timer;

namespace {

// Standard error is one end of a datagram socket pair while a test runs:
// each datagram read from the other end is one write(2) of the log.
class StandardErrorLogTest : public ::testing::Test {
protected:
    StandardErrorLogTest()
    {
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair_), 0);
        // Lines an earlier test left held go to the real standard error.
        Log::flush();
        saved_ = ::dup(STDERR_FILENO);
        ::dup2(pair_[0], STDERR_FILENO);
    }

    ~StandardErrorLogTest() override
    {
        Log::flush();
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
        ::close(pair_[0]);
        if (pair_[1] >= 0) {
            ::close(pair_[1]);
        }
    }

    // The writes so far, each with its lines stripped of their stamps.
    std::vector<std::vector<std::string>> writes()
    {
        std::vector<std::vector<std::string>> result;
        std::string buffer(256 * 1024, '\0');
        for (;;) {
            const auto n = ::recv(pair_[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n <= 0) {
                return result;
            }
            result.push_back(lines(buffer.substr(0, static_cast<std::size_t>(n))));
        }
    }

    static std::vector<std::string> lines(const std::string& written)
    {
        std::vector<std::string> result;
        std::size_t start = 0;
        while (start < written.size()) {
            const auto end = written.find('\n', start);
            const std::string line = written.substr(start, end - start);
            const auto parsed = StampedLine::parse(line, "test_core");
            EXPECT_TRUE(parsed) << line;
            if (parsed) {
                EXPECT_EQ(parsed->pid, std::to_string(::getpid()));
                result.push_back(parsed->text);
            }
            start = end + 1;
        }
        return result;
    }

    void closeReader()
    {
        ::close(pair_[1]);
        pair_[1] = -1;
    }

    int pair_[2] = {-1, -1};
    int saved_ = -1;
};

TEST_F(StandardErrorLogTest, TheLinesOfOnePassAreWrittenTogetherBeforeTheLoopWaits)
{
    VirtualTime time;
    auto& loop = time.loop();
    std::vector<std::vector<std::string>> seenAtSecondTimer;
    auto first = loop.scheduleTimer(1.0, false, [](Timer&) {
        Log::info("beacon scan timer start");
        Log::debug("beacon UUID = {}", "00000000-0000-0000-0000-000000000001");
        Log::warning("BlueZ: StartDiscovery failed: {}", "busy");
    });
    auto second = loop.scheduleTimer(2.0, false, [&](Timer&) {
        seenAtSecondTimer = writes();
        Log::info("beacon scan timer stop");
    });
    auto third = loop.scheduleTimer(2.5, false, [](Timer&) {});
    time.runUntil(3.0);

    EXPECT_EQ(seenAtSecondTimer,
              (std::vector<std::vector<std::string>>{{"beacon scan timer start",
                                                      "beacon UUID = 00000000-0000-0000-0000-000000000001",
                                                      "BlueZ: StartDiscovery failed: busy"}}));
    EXPECT_EQ(writes(), (std::vector<std::vector<std::string>>{{"beacon scan timer stop"}}));
}

TEST_F(StandardErrorLogTest, AThreadThatNeverFlushesWritesAtOnceAfterWhatIsHeld)
{
    Log::flush();
    Log::info("held on the flushing thread");
    EXPECT_TRUE(writes().empty());
    std::thread([] { Log::info("-[BeaconScanService startThreadTask]"); }).join();
    EXPECT_EQ(writes(), (std::vector<std::vector<std::string>>{
                            {"held on the flushing thread", "-[BeaconScanService startThreadTask]"}}));
}

TEST_F(StandardErrorLogTest, HeldLinesPastTheBoundAreWrittenWithoutWaitingForTheFlush)
{
    Log::flush();
    const std::string payload(1000, 'x');
    for (int i = 0; i < 100; ++i) {
        Log::info("{}", payload);
    }
    const auto beforeFlush = writes();
    ASSERT_FALSE(beforeFlush.empty());
    std::size_t lines = 0;
    for (const auto& write : beforeFlush) {
        lines += write.size();
    }
    EXPECT_GE(lines, 60U);
    Log::flush();
    for (const auto& write : writes()) {
        lines += write.size();
    }
    EXPECT_EQ(lines, 100U);

    // No one value is shown past its own bound, but a line of many may be long.
    const std::string part(10 * 1024, 'y');
    Log::info("{}{}{}{}{}{}{}{}{}{}", part, part, part, part, part, part, part, part, part, part);
    EXPECT_EQ(writes(), (std::vector<std::vector<std::string>>{{std::string(100 * 1024, 'y')}}))
        << "a line past the bound goes out alone";
}

TEST_F(StandardErrorLogTest, AReaderGoneDropsTheLinesAndTheProcessGoesOn)
{
    closeReader();
    Log::info("[IPC] receive client anwer: VIMA_ALIVE_ANSWER");
    Log::flush();
    ::close(STDERR_FILENO);
    Log::info("standard error closed");
    Log::flush();
    SUCCEED() << "still running";
}

// The child holds lines (it flushed once, as the run loop does) and is then
// ended by a signal: what it held reaches standard error first.
TEST_F(StandardErrorLogTest, AFatalSignalWritesWhatIsHeldBeforeTheProcessEnds)
{
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer defers a signal to its own next safe point, and in the
    // child of a forking process with its helper thread that point may never
    // come: the signal is then lost, whatever the log does. The other
    // configurations run this test.
    GTEST_SKIP() << "signals raised in a forked child are not delivered reliably under ThreadSanitizer";
#endif
    for (const int signal : {SIGHUP, SIGTERM, SIGINT, SIGABRT}) {
        SCOPED_TRACE(signal);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Log::flush();
            Log::info("shouldKeepRunning = {}", "Yes");
            Log::info("kCFRunLoopBeforeWaiting: will waiting.");
            ::raise(signal);
            ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), signal);
        std::string buffer(4096, '\0');
        const auto n = ::recv(pair_[1], buffer.data(), buffer.size(), MSG_DONTWAIT);
        ASSERT_GT(n, 0);
        buffer.resize(static_cast<std::size_t>(n));
        EXPECT_NE(buffer.find("] shouldKeepRunning = Yes\n"), std::string::npos) << buffer;
        EXPECT_NE(buffer.find("] kCFRunLoopBeforeWaiting: will waiting.\n"), std::string::npos) << buffer;
        EXPECT_NE(buffer.find(fmt::format("[{}:{}]", child, child)), std::string::npos) << "the child's own pid";
    }
}

}  // namespace
