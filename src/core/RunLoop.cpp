/*
 * An event loop built on ppoll. A pass runs the posted closures or, if there are none, sleeps
 * until input arrives or the earliest deadline passes, then runs deferred closures, due timers and
 * at most one descriptor source, telling observers of each stage. Other threads reach the loop
 * through the closure queues, which postMutex_ guards, and through an eventfd that ends the sleep.
 * Timers, observers and sources have no lock and belong to the loop's own thread. On a virtual
 * clock the loop jumps to the next deadline instead of sleeping.
 */
#include "core/RunLoop.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "core/Log.h"
#include "core/MonotonicClock.h"
#include "core/ProcessWide.h"

namespace platform {

// Shared, because notify works on a snapshot: active tells it that an observer was removed after
// the snapshot was taken.
struct RunLoop::Observer {
    unsigned activities;
    bool repeats;
    ObserverHandler handler;
    bool active = true;
};

// revents and deadline belong to the latest wait. active turns false on cancel, while a wait may
// still hold the source.
struct RunLoop::FdSource {
    int fd;
    FdHandler handler;
    FdPrepare prepare;
    bool active = true;
    short revents = 0;
    std::optional<TimePoint> deadline;
};

namespace {

ProcessWide<RunLoop> mainLoop;

thread_local std::shared_ptr<RunLoop> tlsLoop;

// On Linux the main thread's id equals the process id.
bool isMainThread()
{
    return static_cast<pid_t>(::syscall(SYS_gettid)) == ::getpid();
}

}  // namespace

RunLoop::RunLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock))
{
    // Non-blocking, so neither waking the loop nor clearing the wake-up can stall a thread.
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) {
        throw std::runtime_error("eventfd failed");
    }
}

RunLoop::~RunLoop()
{
    // Timers are shared and may outlive the loop, so each is made invalid and loses its pointer to
    // it.
    for (auto& timer : timers_) {
        timer->valid_ = false;
        timer->handler_ = nullptr;
        timer->loop_ = nullptr;
    }
    ::close(wakeFd_);
}

RunLoop& RunLoop::current()
{
    if (isMainThread()) {
        return main();
    }
    if (!tlsLoop) {
        tlsLoop = std::make_shared<RunLoop>(std::make_shared<MonotonicClock>());
    }
    return *tlsLoop;
}

RunLoop& RunLoop::main()
{
    // Held until the process ends: threads that outlive main may still post.
    return *mainLoop.getOrMake([] { return std::make_shared<RunLoop>(std::make_shared<MonotonicClock>()); });
}

RunLoop& RunLoop::installCurrent(std::shared_ptr<Clock> clock)
{
    return adopt(std::make_shared<RunLoop>(std::move(clock)));
}

// Call this before anything keeps a reference to the thread's present loop, as the one replaced
// loses this owner.
RunLoop& RunLoop::adopt(std::shared_ptr<RunLoop> loop)
{
    if (isMainThread()) {
        mainLoop.install(loop);
    } else {
        tlsLoop = loop;
    }
    return *loop;
}

std::shared_ptr<Timer> RunLoop::scheduleTimer(double interval, bool repeats, Timer::Handler handler)
{
    // A negative interval counts as zero: the timer is due as soon as timers are next looked at.
    interval = std::max(interval, 0.0);
    auto timer = std::make_shared<Timer>(*this, interval, repeats, std::move(handler), now() + toDuration(interval),
                                         timerOrder_++);
    timers_.push_back(timer);
    return timer;
}

void RunLoop::removeTimer(const Timer* timer)
{
    std::erase_if(timers_, [timer](const auto& t) { return t.get() == timer; });
}

Registration RunLoop::addObserver(unsigned activities, bool repeats, ObserverHandler handler)
{
    auto observer = std::make_shared<Observer>(Observer{activities, repeats, std::move(handler)});
    observers_.push_back(observer);
    // Once the observer is gone, with the loop or after its single call, lock fails and this is
    // not touched.
    return Registration([this, weak = std::weak_ptr<Observer>(observer)] {
        if (auto o = weak.lock()) {
            o->active = false;
            std::erase(observers_, o);
        }
    });
}

Registration RunLoop::addFdSource(int fd, FdHandler handler, FdPrepare prepare)
{
    auto source = std::make_shared<FdSource>();
    source->fd = fd;
    source->handler = std::move(handler);
    source->prepare = std::move(prepare);
    fdSources_.push_back(source);
    return Registration([this, weak = std::weak_ptr<FdSource>(source)] {
        if (auto s = weak.lock()) {
            // Erasing is not enough: a wait under way holds its own reference, and readySource and
            // runOnce check this flag.
            s->active = false;
            std::erase(fdSources_, s);
        }
    });
}

// Deferred closures are moved along without waiting for their deadlines, since the loop is woken
// anyway.
void RunLoop::post(std::function<void()> block)
{
    {
        std::lock_guard lock(postMutex_);
        // What was deferred before runs before this, as it was posted first.
        for (auto& deferred : deferred_) {
            posted_.push_back(std::move(deferred.block));
        }
        deferred_.clear();
        posted_.push_back(std::move(block));
    }
    wake();
}

// The delay is the longest the closure should wait, not the shortest. If the loop sleeps until
// second 10, a deadline at 12 causes no wake-up and the closure runs at 10; a deadline at 5 wakes
// the loop to sleep less.
void RunLoop::postWithin(double seconds, std::function<void()> block)
{
    const TimePoint deadline = now() + toDuration(std::max(seconds, 0.0));
    bool early = false;
    {
        std::lock_guard lock(postMutex_);
        deferred_.push_back(Deferred{deadline, std::move(block)});
        // After a wait sleepsUntil_ is TimePoint::min(), so nothing counts as early; prepareWait
        // will see the new entry before the loop sleeps again.
        early = deadline < sleepsUntil_;
    }
    if (early) {
        wake();
    }
}

void RunLoop::stop()
{
    // The flag comes first, so that the loop finds it set when it wakes.
    stopRequested_ = true;
    wake();
}

void RunLoop::wake()
{
    const std::uint64_t one = 1;
    // The eventfd adds up what is written, so several wake-ups are cleared by one read. The result
    // can be ignored: a full counter refuses the write, but is readable already.
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

bool RunLoop::hasPosted() const
{
    std::lock_guard lock(postMutex_);
    return !posted_.empty();
}

bool RunLoop::hasDeferred() const
{
    std::lock_guard lock(postMutex_);
    return !deferred_.empty();
}

// Runs the closures queued so far; those they post wait for the next pass, so
// a pass always ends.
bool RunLoop::runPosted()
{
    std::vector<std::function<void()>> batch;
    {
        std::lock_guard lock(postMutex_);
        // Swapped out under the lock and run without it, so a closure can itself post without
        // deadlock.
        batch.swap(posted_);
    }
    for (auto& block : batch) {
        block();
    }
    return !batch.empty();
}

// Runs the deferred closures, all of them: the loop is awake anyway.
bool RunLoop::runDeferred()
{
    std::vector<Deferred> batch;
    {
        std::lock_guard lock(postMutex_);
        batch.swap(deferred_);
    }
    for (auto& deferred : batch) {
        deferred.block();
    }
    return !batch.empty();
}

// Goes on until both queues are empty, including what the closures queue themselves. Deferred ones
// run ahead of their deadlines, and a closure that always posts itself again would keep this from
// ending.
void RunLoop::drainPosted()
{
    while (runPosted() || runDeferred()) {
    }
}

bool RunLoop::isEmpty() const
{
    // While run() is serving, a loop with nothing registered still counts as busy, as another
    // thread may post to it. Observers alone do not keep a loop going.
    return !serving_ && timers_.empty() && fdSources_.empty() && !hasPosted() && !hasDeferred();
}

void RunLoop::notify(RunLoopActivity activity)
{
    // Handlers may add or remove observers, which would upset a walk over observers_ itself. One
    // added now is first told of the next activity.
    auto snapshot = observers_;
    for (auto& observer : snapshot) {
        if (!observer->active || (observer->activities & activity) == 0) {
            continue;
        }
        // Removed before its handler runs, so a notification nested in the handler cannot call it
        // again.
        if (!observer->repeats) {
            observer->active = false;
            std::erase(observers_, observer);
        }
        observer->handler(activity);
    }
}

std::optional<TimePoint> RunLoop::nextTimerDeadline() const
{
    std::optional<TimePoint> next;
    for (const auto& timer : timers_) {
        if (!next || timer->fireDate_ < *next) {
            next = timer->fireDate_;
        }
    }
    return next;
}

void RunLoop::fireDueTimers()
{
    // Read once, and the due timers are collected before any fires, so a timer that a handler
    // schedules waits for the next round even with a zero interval.
    const TimePoint now = this->now();
    std::vector<std::shared_ptr<Timer>> due;
    for (const auto& timer : timers_) {
        if (timer->fireDate_ <= now) {
            due.push_back(timer);
        }
    }
    // Timers due at the same time fire in the order they were made.
    std::sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a->fireDate_ != b->fireDate_ ? a->fireDate_ < b->fireDate_ : a->order_ < b->order_;
    });
    for (auto& timer : due) {
        // The handler of an earlier timer in this batch may have invalidated this one.
        if (timer->valid_) {
            timer->fire();
        }
    }
}

// What one wait polls. fds[0] is the wake-up descriptor, and the shared pointers keep a source
// alive if it is cancelled meanwhile.
struct RunLoop::WaitSet {
    std::vector<pollfd> fds;
    std::vector<std::shared_ptr<FdSource>> sources;  // sources[i] polls fds[i + 1]
    TimePoint deadline;
};

// Waits for input or for the earliest of limit, the next timer and the
// sources' deadlines; returns the source to handle, if any.
std::shared_ptr<RunLoop::FdSource> RunLoop::wait(TimePoint limit)
{
    // The lines of this pass go out in one write before the loop may block.
    Log::flush();
    WaitSet set = prepareWait(limit);
    const bool ready = clock_->isVirtual() ? waitOnVirtualClock(set) : waitOnRealClock(set);
    {
        std::lock_guard lock(postMutex_);
        // Awake again: no deadline is earlier than this, so postWithin saves itself the wake-up.
        sleepsUntil_ = TimePoint::min();
    }
    // Reading resets the counter; left unread, it would make every later ppoll return at once.
    if (ready && (set.fds[0].revents & POLLIN) != 0) {
        std::uint64_t value = 0;
        [[maybe_unused]] auto n = ::read(wakeFd_, &value, sizeof value);
    }
    return readySource(set);
}

RunLoop::WaitSet RunLoop::prepareWait(TimePoint limit)
{
    WaitSet set{{{wakeFd_, POLLIN, 0}}, {}, limit};
    if (auto next = nextTimerDeadline()) {
        set.deadline = std::min(set.deadline, *next);
    }
    // prepare must not add or cancel sources, as this walks fdSources_ itself.
    for (auto& source : fdSources_) {
        PollRequest request{POLLIN, std::nullopt};
        if (source->prepare) {
            request = source->prepare();
        }
        source->deadline = request.deadline;
        if (request.deadline) {
            set.deadline = std::min(set.deadline, *request.deadline);
        }
        set.fds.push_back({source->fd, request.events, 0});
        set.sources.push_back(source);
    }
    // The queues are read and sleepsUntil_ is set under one lock, so no closure slips between
    // them: one deferred earlier is counted here, and one deferred later is compared with the new
    // value. A post in between leaves the eventfd readable, which ends the ppoll at once.
    std::lock_guard lock(postMutex_);
    for (const auto& deferred : deferred_) {
        set.deadline = std::min(set.deadline, deferred.deadline);
    }
    if (!posted_.empty() || stopRequested_) {
        // An observer or a prepare may have posted since runPosted, so the wait only polls and
        // does not sleep.
        set.deadline = std::min(set.deadline, now());
    }
    sleepsUntil_ = set.deadline;
    return set;
}

// Virtual time never sleeps: whatever is ready now is handled, otherwise the
// clock jumps to the deadline. Only a loop with no deadline at all blocks, as
// it would on the real clock.
bool RunLoop::waitOnVirtualClock(WaitSet& set)
{
    const timespec zero{0, 0};
    if (poll(set, &zero)) {
        return true;
    }
    if (set.deadline == distantFuture()) {
        return poll(set, nullptr);
    }
    // Timers and deferred closures due at that time then run as if the loop had slept until it.
    clock_->advanceTo(set.deadline);
    return false;
}

bool RunLoop::waitOnRealClock(WaitSet& set)
{
    if (set.deadline == distantFuture()) {
        return poll(set, nullptr);
    }
    // A deadline already past gives zero, which makes ppoll check without sleeping. A wait of 2.5
    // s becomes 2 s and 500000000 ns.
    const auto remaining = std::max(set.deadline - now(), Duration::zero());
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(remaining).count();
    const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    return poll(set, &timeout);
}

bool RunLoop::poll(WaitSet& set, const timespec* timeout)
{
    // An interrupting signal makes ppoll return -1, which counts as nothing ready; runOnce then
    // goes round again if its limit has not passed.
    return ::ppoll(set.fds.data(), set.fds.size(), timeout, nullptr) > 0;
}

std::shared_ptr<RunLoop::FdSource> RunLoop::readySource(const WaitSet& set) const
{
    const TimePoint after = now();
    for (std::size_t i = 0; i < set.sources.size(); ++i) {
        const auto& source = set.sources[i];
        if (!source->active) {
            continue;
        }
        // The first match in order of registration wins; input on the others stays pending for a
        // later wait. A source whose deadline passed without input is returned with revents 0, so
        // its handler must accept that.
        if (set.fds[i + 1].revents != 0 || (source->deadline && *source->deadline <= after)) {
            source->revents = set.fds[i + 1].revents;
            return source;
        }
    }
    return nullptr;
}

// Returns after one batch of posted closures, one batch of deferred ones or one source. Timers
// alone do not end it: it keeps waiting until the limit, a stop, or nothing being left. A loop
// already stopped or empty returns before observers hear of an entry.
RunResult RunLoop::runOnce(TimePoint limit)
{
    if (consumeStop()) {
        return RunResult::Stopped;
    }
    if (isEmpty()) {
        return RunResult::Finished;
    }
    notify(kRunLoopEntry);
    RunResult result = RunResult::Finished;
    for (;;) {
        notify(kRunLoopBeforeTimers);
        notify(kRunLoopBeforeSources);
        if (runPosted()) {
            result = RunResult::HandledSource;
            break;
        }
        if (consumeStop()) {
            result = RunResult::Stopped;
            break;
        }
        notify(kRunLoopBeforeWaiting);
        auto source = wait(limit);
        notify(kRunLoopAfterWaiting);
        // Before the timers: what was heard while the loop slept is what a
        // timer (a publication) may be waiting for.
        const bool ranDeferred = runDeferred();
        fireDueTimers();
        // A deferred closure or a timer that just ran may have cancelled the source.
        if (source && source->active) {
            auto keep = source;
            keep->handler(keep->revents);
            result = RunResult::HandledSource;
            break;
        }
        // Looked at only after the source, so that a ready one is still handled in this pass.
        if (ranDeferred) {
            result = RunResult::HandledSource;
            break;
        }
        if (consumeStop()) {
            result = RunResult::Stopped;
            break;
        }
        if (now() >= limit) {
            result = RunResult::TimedOut;
            break;
        }
        if (isEmpty()) {
            result = RunResult::Finished;
            break;
        }
    }
    notify(kRunLoopExit);
    return result;
}

// Handles events until t. A stop returns at once and leaves what is queued for a later run.
void RunLoop::runUntil(TimePoint t)
{
    while (now() < t) {
        auto result = runOnce(t);
        if (result == RunResult::Stopped) {
            return;
        }
        if (result == RunResult::Finished) {
            // With nothing left to do, a virtual clock is moved to t, which ends the loop; on the
            // real clock the call returns early instead of sleeping.
            clock_->advanceTo(t);
            if (!clock_->isVirtual()) {
                return;
            }
        }
    }
    drainPosted();
}

void RunLoop::run()
{
    // Keeps isEmpty false, so an idle loop blocks in the wait; without it runOnce would return
    // Finished again and again and this would spin.
    serving_ = true;
    while (runOnce(distantFuture()) != RunResult::Stopped) {
    }
    serving_ = false;
    // Closures still queued when the stop came run before run returns.
    drainPosted();
}

void RunLoop::runFor(double seconds)
{
    runUntil(now() + toDuration(seconds));
}

std::string RunLoop::description() const
{
    std::size_t timers = timers_.size();
    return fmt::format("<RunLoop {} [{}]>{{timers = {}, sources = {}, observers = {}}}",
                       fmt::ptr(this), clock_->isVirtual() ? "virtual clock" : "monotonic clock", timers,
                       fdSources_.size(), observers_.size());
}

}  // namespace platform
