#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <time.h>

#include "core/Clock.h"
#include "core/Registration.h"
#include "core/Timer.h"

namespace platform {

// Activities reported to run-loop observers; the values are the ones the
// activity trace prints.
enum RunLoopActivity : unsigned {
    kRunLoopEntry = 1U << 0,
    kRunLoopBeforeTimers = 1U << 1,
    kRunLoopBeforeSources = 1U << 2,
    kRunLoopBeforeWaiting = 1U << 5,
    kRunLoopAfterWaiting = 1U << 6,
    kRunLoopExit = 1U << 7,
    kRunLoopAllActivities = 0x0FFFFFFFU,
};

enum class RunResult { Finished = 1, Stopped = 2, TimedOut = 3, HandledSource = 4 };

// One event loop per thread. Timers, observers and file-descriptor sources
// belong to the loop's own thread; post() and stop() may be called from any
// thread. A blocked wait is one ppoll() bounded by the nearest deadline.
class RunLoop {
public:
    using ObserverHandler = std::function<void(RunLoopActivity)>;
    struct PollRequest {
        short events;
        std::optional<TimePoint> deadline;  // the handler also runs, with revents 0, once it passes
    };
    using FdHandler = std::function<void(short revents)>;
    using FdPrepare = std::function<PollRequest()>;

    explicit RunLoop(std::shared_ptr<Clock> clock);
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    // The calling thread's loop, made on first use with the monotonic clock.
    static RunLoop& current();
    // The main thread's loop, reachable from any thread.
    static RunLoop& main();
    // Gives the calling thread a fresh loop on the given clock (tests use a
    // VirtualClock); on the main thread it also becomes main().
    static RunLoop& installCurrent(std::shared_ptr<Clock> clock);
    // Makes loop the calling thread's current loop.
    static RunLoop& adopt(std::shared_ptr<RunLoop> loop);
    static TimePoint distantFuture() { return TimePoint::max(); }

    TimePoint now() const { return clock_->now(); }
    Clock& clock() const { return *clock_; }

    std::shared_ptr<Timer> scheduleTimer(double interval, bool repeats, Timer::Handler handler);
    Registration addObserver(unsigned activities, bool repeats, ObserverHandler handler);
    // Watches fd; prepare (when given) is asked before every wait for the
    // events to poll and an optional deadline. Default: POLLIN, no deadline.
    Registration addFdSource(int fd, FdHandler handler, FdPrepare prepare = {});

    // Queues a closure for this loop and wakes it. The closures queued when a
    // pass looks for sources are run together, as one handled source.
    // Thread-safe.
    void post(std::function<void()> block);
    // Queues a closure that may wait up to `seconds` for a wake-up of the
    // loop's own (a timer, a source, a post): it runs after that wake-up,
    // before the due timers, or at the latest when its time is up. Closures
    // that tolerate lateness so share a wake-up instead of each making one.
    // Thread-safe; runs in posting order with post()'s closures.
    void postWithin(double seconds, std::function<void()> block);

    // Runs the loop once: fires due timers and observers, returns after one
    // source was handled, when stopped, at limit, or at once when it has no
    // timer and no source.
    RunResult runOnce(TimePoint limit);
    // Serves the loop until stop(): a thread of its own runs this, and waits
    // for posted closures even while it has no timer and no source. What was
    // posted before the stop still runs.
    void run();
    // Makes the pending (or next) runOnce return. Thread-safe.
    void stop();

    // Runs until the clock reaches t (or the loop is stopped). With a virtual
    // clock this advances time deadline by deadline.
    void runUntil(TimePoint t);
    void runFor(double seconds);
    // Runs every closure already posted, without advancing time.
    void drainPosted();

    std::string description() const;

private:
    friend class Timer;
    struct Observer;
    struct FdSource;
    struct WaitSet;

    void removeTimer(const Timer* timer);
    void notify(RunLoopActivity activity);
    bool isEmpty() const;
    bool runPosted();
    bool runDeferred();
    bool hasPosted() const;
    bool hasDeferred() const;
    void wake();
    std::optional<TimePoint> nextTimerDeadline() const;
    std::shared_ptr<FdSource> wait(TimePoint limit);
    WaitSet prepareWait(TimePoint limit);
    bool waitOnVirtualClock(WaitSet& set);
    bool waitOnRealClock(WaitSet& set);
    static bool poll(WaitSet& set, const timespec* timeout);
    std::shared_ptr<FdSource> readySource(const WaitSet& set) const;
    void fireDueTimers();
    bool consumeStop() { return stopRequested_.exchange(false); }

    std::shared_ptr<Clock> clock_;
    int wakeFd_ = -1;
    std::vector<std::shared_ptr<Timer>> timers_;
    std::uint64_t timerOrder_ = 0;
    std::vector<std::shared_ptr<Observer>> observers_;
    std::vector<std::shared_ptr<FdSource>> fdSources_;
    mutable std::mutex postMutex_;
    std::vector<std::function<void()>> posted_;
    struct Deferred {
        TimePoint deadline;
        std::function<void()> block;
    };
    std::vector<Deferred> deferred_;
    // Until when the loop sleeps while it waits (under postMutex_); a
    // deferred closure due earlier wakes it. TimePoint::min() while it does
    // not wait: its next wait takes every deferred closure into account.
    TimePoint sleepsUntil_ = TimePoint::min();
    std::atomic<bool> stopRequested_{false};
    bool serving_ = false;
};

}  // namespace platform
