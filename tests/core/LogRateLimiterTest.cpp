/*
 * Drives LogRateLimiter on virtual time and checks which events it admits and what summary it logs
 * for those it left out. The fixture's helper moves the clock to the time of an event before
 * asking for admission, and the captured log shows the summary once the clock passes the end of
 * the period. The last test covers LogHold, which keeps lines back until released and discards
 * them if it ends unreleased.
 */
#include <cstddef>
#include <string>

#include <gtest/gtest.h>

#include "core/LogHold.h"
#include "core/LogRateLimiter.h"
#include "support/LogCapture.h"
#include "support/VirtualTime.h"

using platform::Log;
using platform::LogRateLimiter;

namespace {

class LogRateLimiterTest : public ::testing::Test {
protected:
    // Events of kind, one every `interval` seconds from `from` up to `until`;
    // returns how many were admitted.
    std::size_t events(const std::string& kind, double from, double until, double interval)
    {
        std::size_t admitted = 0;
        // Repeated addition of 0.1 drifts, so the last sum can land just under `until`; the small
        // margin keeps that from adding an extra event.
        for (double t = from; t < until - 1e-9; t += interval) {
            time.advanceTo(t);
            admitted += limiter.admit(kind) ? 1 : 0;
        }
        return admitted;
    }

    LogCapture log;
    VirtualTime time;
    // Takes its loop from time, so it must be declared after it; it is then also destroyed first.
    LogRateLimiter limiter{time.loop()};
};

TEST_F(LogRateLimiterTest, AFloodIsAdmittedAtTheRateAndTheRestIsSummarisedOncePerPeriod)
{
    const std::size_t admitted = events("liveness requests", 0.0, 9.9, 0.001);
    // A burst of 20 plus 20 per second over 9.9 s gives a total between 200 and 220 of the 9900
    // events.
    EXPECT_GE(admitted, 20U + 9U * 20U);
    EXPECT_LE(admitted, 20U + 10U * 20U);
    EXPECT_TRUE(log.lines().empty()) << "the count is written once the period is over";

    time.advanceTo(10.5);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"\u2026 and " + platform::LogText::grouped(9900 - admitted) +
                                                    " more liveness requests in the last 10 s"});

    log.clear();
    time.advanceTo(60.0);
    EXPECT_TRUE(log.lines().empty()) << "nothing left out, nothing to say";
}

TEST_F(LogRateLimiterTest, ANormalRateIsAlwaysAdmittedAndEachKindHasItsOwnBudget)
{
    EXPECT_EQ(events("liveness answers", 0.0, 60.0, 0.1), 600U);
    std::size_t admitted = 0;
    // The clock stands still here, so no budget comes back: 20 pass and the other 80 appear in the
    // summary below.
    for (int i = 0; i < 100; ++i) {
        admitted += limiter.admit("liveness requests") ? 1 : 0;
    }
    EXPECT_EQ(admitted, 20U) << "a burst of the rate at once";
    EXPECT_TRUE(limiter.admit("exit requests")) << "a flood of one kind leaves another's lines alone";
    time.advanceTo(80.0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"\u2026 and 80 more liveness requests in the last 10 s"});
}

TEST(LogHoldTest, HeldLinesAreWrittenInOrderOnReleaseAndDroppedOtherwise)
{
    LogCapture log;
    {
        platform::LogHold held;
        Log::info("one");
        Log::warning("two");
        EXPECT_TRUE(log.lines().empty());
        held.release();
        Log::info("three");
    }
    {
        platform::LogHold dropped;
        Log::info("four");
    }
    Log::info("five");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"one", "two", "three", "five"}));
}

}  // namespace
