/*
 * Drives the run loop with timers, posted closures, a file descriptor, an observer and stops, and
 * checks what runs, at what time and in which order. The fixture tests share one VirtualTime,
 * whose clock a handler can move, so due times are compared as numbers and not measured. The
 * RunLoopThreads tests bring in other threads, two of them on the monotonic clock, to show that a
 * post or a stop from outside ends a pending run.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/MonotonicClock.h"
#include "core/RunLoop.h"
#include "core/RunLoopThread.h"
#include "core/Timer.h"
#include "support/VirtualTime.h"

using platform::RunLoop;
using platform::RunResult;
using platform::Timer;

namespace {

class RunLoopTest : public ::testing::Test {
protected:
    VirtualTime time;
    // Refers into time, so time has to stay declared above it.
    RunLoop& loop = time.loop();
    std::vector<std::string> events;

    void record(const std::string& what) { events.push_back(what + "@" + std::to_string(time.elapsed())); }
};

TEST_F(RunLoopTest, TimersDueTogetherFireInSchedulingOrder)
{
    // Scheduled before the earlier a, so a's place in the result comes from its due time, while b
    // and c, both due at 2 s, keep the order of these calls.
    auto b = loop.scheduleTimer(2.0, false, [this](Timer&) { record("b"); });
    auto a = loop.scheduleTimer(1.0, false, [this](Timer&) { record("a"); });
    auto c = loop.scheduleTimer(2.0, false, [this](Timer&) { record("c"); });
    time.runUntil(3.0);
    EXPECT_EQ(events, (std::vector<std::string>{"a@1.000000", "b@2.000000", "c@2.000000"}));
    EXPECT_FALSE(a->isValid());
    EXPECT_FALSE(b->isValid());
}

TEST_F(RunLoopTest, RepeatingTimerFiresOnMultiplesOfItsIntervalWithoutDrift)
{
    int fired = 0;
    // Each firing leaves the clock 0.03 s late. If the next one counted from the end of the
    // handler, the period would be 0.13 s and about 7 firings would fit into the second instead of
    // 10.
    auto timer = Timer::scheduledTimerWithTimeInterval(0.1, true, [&](Timer&) {
        ++fired;
        time.clock().advanceBy(0.03);  // a slow handler does not push later firings back
    });
    time.runUntil(1.0);
    EXPECT_EQ(fired, 10);
    EXPECT_TRUE(timer->isValid());
    // The tenth handler leaves the clock at about 1.03 s with about 0.07 s to go, which puts the
    // eleventh firing at 1.1 s, still a multiple of the interval.
    const double nextFire = time.elapsed() + platform::Seconds(timer->fireDate() - time.clock().now()).count();
    EXPECT_NEAR(nextFire, 1.1, 1e-9);
}

TEST_F(RunLoopTest, TimesInSecondsAreReachedToTheNearestNanosecond)
{
    using namespace std::chrono_literals;
    EXPECT_EQ(platform::toDuration(0.3), 300ms);
    // 1.9 has no exact double; a stop on the way ends only the pending run.
    auto stopper = loop.scheduleTimer(0.3, false, [this](Timer&) { loop.stop(); });
    // The stop at 0.3 s falls inside this advance, which still has to reach 1.9 s. The subtraction
    // gives a double close to 1.9, and rounding must make it exactly 1900 ms.
    time.advanceTo(2.0 - 0.1);
    EXPECT_EQ(time.clock().now() - time.clock().at(0.0), 1900ms);
    EXPECT_FALSE(stopper->isValid());
}

// A closure that tolerates lateness makes no wake-up of its own while the
// loop wakes for something else in time: it runs after that wake-up, before
// the timer that woke it; with nothing else, at its own deadline. Posting
// order holds across both kinds of post.
TEST_F(RunLoopTest, ADeferredClosureRunsAtTheNextWakeUpOrAtItsDeadline)
{
    // May wait until 5 s, but the timer at 2 s wakes the loop first, so it runs at 2 s and ahead
    // of that timer's handler.
    loop.postWithin(5.0, [this] { record("heard"); });
    auto publication = loop.scheduleTimer(2.0, false, [this](Timer&) { record("published"); });
    time.runUntil(3.0);
    // Posted at 3 s with no timer left, so its own deadline at 4.5 s is what wakes the loop.
    loop.postWithin(1.5, [this] { record("alone"); });
    time.runUntil(6.0);
    // The plain post that follows causes a wake-up at once; this closure goes along with it and,
    // being posted earlier, runs before it.
    loop.postWithin(5.0, [this] { record("first"); });
    loop.post([this] { record("second"); });
    time.runUntil(7.0);
    EXPECT_EQ(events, (std::vector<std::string>{"heard@2.000000", "published@2.000000", "alone@4.500000",
                                                "first@6.000000", "second@6.000000"}));
}

TEST_F(RunLoopTest, TimerInvalidatedInsideAHandlerNeverFiresAgain)
{
    // Captured by reference and filled in after the first timer is scheduled; it must be set
    // before the loop runs, because the first firing dereferences it.
    std::shared_ptr<Timer> other;
    int selfFirings = 0;
    int otherFirings = 0;
    // The returned pointer is dropped, yet the timer keeps firing: a scheduled timer does not
    // depend on its caller to stay alive.
    Timer::scheduledTimerWithTimeInterval(1.0, true, [&](Timer& t) {
        ++selfFirings;
        other->invalidate();  // due at the same instant, later in the pass
        if (selfFirings == 2) {
            t.invalidate();
        }
    });
    other = Timer::scheduledTimerWithTimeInterval(1.0, true, [&](Timer&) { ++otherFirings; });
    time.runUntil(10.0);
    EXPECT_EQ(selfFirings, 2);
    EXPECT_EQ(otherFirings, 0);
}

TEST_F(RunLoopTest, InvalidatingReleasesTheHandlerAndItsCaptures)
{
    auto owned = std::make_shared<int>(1);
    std::weak_ptr<int> watch = owned;
    // Moving owned into the handler makes the handler its sole owner, so watch shows exactly when
    // the handler is destroyed. The timer object itself is still held here, so its destruction
    // cannot be what releases the capture.
    auto timer = loop.scheduleTimer(1.0, true, [owned = std::move(owned)](Timer&) {});
    EXPECT_FALSE(watch.expired());
    timer->invalidate();
    EXPECT_TRUE(watch.expired());
    EXPECT_FALSE(timer->isValid());
}

TEST_F(RunLoopTest, RunOnceReturnRules)
{
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::Finished) << "no timer, no source";

    loop.post([this] { record("posted"); });
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::HandledSource);
    EXPECT_EQ(events.size(), 1U);

    // Due at 10 s, this timer outlasts the test. It keeps the later calls from returning Finished,
    // and the limit of 2 s passes before it fires.
    loop.scheduleTimer(10.0, false, [](Timer&) {});
    EXPECT_EQ(loop.runOnce(loop.now() + platform::toDuration(2.0)), RunResult::TimedOut);
    EXPECT_DOUBLE_EQ(time.elapsed(), 2.0);

    // Scheduled at 2 s, so it stops the run at 3 s, ahead of the timer still waiting for 10 s.
    loop.scheduleTimer(1.0, false, [this](Timer&) { loop.stop(); });
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::Stopped);
    EXPECT_DOUBLE_EQ(time.elapsed(), 3.0);
}

TEST_F(RunLoopTest, APassRunsEveryClosureQueuedWhenItStarts)
{
    int ran = 0;
    // The closures are queued from this thread but run inside runOnce on the test's thread, so ran
    // needs no atomic.
    std::thread poster([&] {
        for (int i = 0; i < 1000; ++i) {
            loop.post([&ran] { ++ran; });
        }
    });
    // Joining first guarantees that all 1000 closures are queued before the pass starts and that
    // the nested post comes after them.
    poster.join();
    loop.post([this] { loop.post([this] { record("posted by a closure"); }); });

    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::HandledSource);
    EXPECT_EQ(ran, 1000);
    EXPECT_TRUE(events.empty()) << "what a closure posts waits for the next pass";
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::HandledSource);
    EXPECT_EQ(events.size(), 1U);
}

TEST_F(RunLoopTest, TimersFireInsideOneRunOnceCall)
{
    int fired = 0;
    loop.scheduleTimer(1.0, true, [&](Timer&) { ++fired; });
    // A firing timer does not end runOnce, but a handled closure does. The repeating timer fires
    // at 1, 2 and 3 s, then this one posts at 3.5 s and the call returns before a fourth firing.
    loop.scheduleTimer(3.5, false, [this](Timer&) { loop.post([] {}); });
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::HandledSource);
    EXPECT_EQ(fired, 3);
}

TEST_F(RunLoopTest, ObserversSeeEachActivityOfAPass)
{
    std::vector<unsigned> seen;
    auto observer = loop.addObserver(platform::kRunLoopAllActivities, true, [&](auto a) { seen.push_back(a); });
    // The empty closure is there to end the call, which a timer firing alone would not do.
    loop.scheduleTimer(1.0, false, [this](Timer&) { loop.post([] {}); });
    loop.runOnce(RunLoop::distantFuture());
    EXPECT_EQ(seen, (std::vector<unsigned>{1, 2, 4, 32, 64, 2, 4, 128}));

    seen.clear();
    // The pass after the cancel handles a closure, so an observer still registered would have
    // something to report.
    observer.cancel();
    loop.post([] {});
    loop.runOnce(RunLoop::distantFuture());
    EXPECT_TRUE(seen.empty());
}

TEST_F(RunLoopTest, ReadyFileDescriptorIsOneHandledSource)
{
    const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    int handled = 0;
    auto source = loop.addFdSource(fd, [&](short) {
        std::uint64_t v = 0;
        // Reading sets the eventfd counter back to zero, so the descriptor stops being ready. The
        // handler has to consume the data itself.
        EXPECT_EQ(::read(fd, &v, sizeof v), static_cast<ssize_t>(sizeof v));
        ++handled;
    });
    const std::uint64_t one = 1;
    ASSERT_EQ(::write(fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::HandledSource);
    EXPECT_EQ(handled, 1);
    // With the source gone the loop has nothing to wait for and returns Finished; cancelling also
    // comes before the descriptor is closed.
    source.cancel();
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::Finished);
    ::close(fd);
}

TEST(RunLoopThreads, PostFromAnotherThreadWakesABlockedLoop)
{
    RunLoop loop(std::make_shared<platform::MonotonicClock>());
    // Keeps the loop from returning Finished if the other thread has not posted yet.
    loop.scheduleTimer(3600.0, false, [](Timer&) {});
    std::thread poster([&loop] { loop.post([&loop] { loop.stop(); }); });
    // The closure calls stop, but this call still reports the handled source. The stop stays
    // pending and ends the next call.
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::HandledSource);
    poster.join();
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::Stopped);
}

TEST(RunLoopThreads, StopFromAnotherThreadEndsThePendingRun)
{
    RunLoop loop(std::make_shared<platform::MonotonicClock>());
    loop.scheduleTimer(3600.0, false, [](Timer&) {});
    // Nothing orders this thread against runOnce, so a stop that arrives before the run begins has
    // to end it as well.
    std::thread stopper([&loop] { loop.stop(); });
    EXPECT_EQ(loop.runOnce(RunLoop::distantFuture()), RunResult::Stopped);
    stopper.join();
}

TEST(RunLoopThreads, ALoopThreadRunsItsClosuresInOrderOnItsOwnThreadUntilDestroyed)
{
    std::vector<int> order;
    std::thread::id ranOn;
    {
        // Leaving the block destroys the loop thread once its queue has run, so order and ranOn
        // can be read afterwards without a lock.
        platform::RunLoopThread thread;
        for (int i = 0; i < 100; ++i) {
            thread.post([&order, &ranOn, i] {
                order.push_back(i);
                ranOn = std::this_thread::get_id();
            });
        }
    }
    ASSERT_EQ(order.size(), 100U) << "what was posted before the end still runs";
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
    EXPECT_NE(ranOn, std::this_thread::get_id());
}

// Posted from another thread, a deferred closure due before the loop would
// wake by itself wakes it; here the loop sleeps with no deadline at all.
TEST(RunLoopThreads, ADeferredClosureDueBeforeTheLoopWakesWakesIt)
{
    // Declared before the thread and so destroyed after it, because the closure writes to it from
    // the loop thread.
    std::atomic<bool> ran{false};
    platform::RunLoopThread thread;
    std::atomic<RunLoop*> loop{nullptr};
    // RunLoop::current() depends on the calling thread, so the address has to be fetched by a
    // closure running on the loop thread.
    thread.post([&loop] { loop = &RunLoop::current(); });
    while (loop.load() == nullptr) {
        std::this_thread::yield();
    }
    loop.load()->postWithin(0.01, [&ran] { ran = true; });
    while (!ran.load()) {
        std::this_thread::yield();
    }
}

// A central's bus thread is never torn down and may post to the main loop at
// any time, also while the process ends: the end must not destroy that loop
// under it.
TEST(RunLoopThreads, PostsToTheMainLoopWhileTheProcessEndsAreSafe)
{
    // The statement runs in a child process, which must exit with code 0. Waiting for posting
    // ensures that at least one post has happened before the exit begins. The detached thread may
    // keep using the local flag, since std::exit does not unwind the stack.
    EXPECT_EXIT(
        {
            RunLoop::main();
            std::atomic<bool> posting{false};
            std::thread([&posting] {
                for (;;) {
                    RunLoop::main().post([] {});
                    posting.store(true);
                    std::this_thread::yield();
                }
            }).detach();
            while (!posting.load()) {
                std::this_thread::yield();
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
