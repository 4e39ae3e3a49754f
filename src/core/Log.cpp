#include "core/Log.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <shared_mutex>

#include "core/JournalWriter.h"
#include "core/LogHold.h"
#include "core/StandardErrorWriter.h"

namespace platform {

namespace {

// Signals whose default action ends the process: what is held is written
// first. SIGINT and SIGTERM only get here when nobody blocked them for an
// orderly exit.
constexpr int kFatalSignals[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGABRT, SIGBUS, SIGFPE, SIGILL, SIGSEGV};

// Where events go when no sink is set, chosen once: the journal when standard
// error is its stream, standard error otherwise.
struct Destination {
    std::optional<JournalWriter> journal;
    StandardErrorWriter standardError;
};

Destination& destination();

void flushOnFatalSignal(int signal)
{
    destination().standardError.flushFromSignalHandler();
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void flushAtExit()
{
    destination().standardError.writeThrough();
}

void childForked()
{
    destination().standardError.forked();
}

// A log that cannot write never ends the process: a reader gone from a pipe
// gives an error, not SIGPIPE. Handlers someone else installed stay.
void installSignalHandling()
{
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
        ::signal(SIGPIPE, SIG_IGN);
    }
    for (int signal : kFatalSignals) {
        if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction action {};
            action.sa_handler = &flushOnFatalSignal;
            sigemptyset(&action.sa_mask);
            ::sigaction(signal, &action, nullptr);
        }
    }
}

Destination& destination()
{
    // Never destroyed: destructors of other objects may still log at exit,
    // after flushAtExit has made every line go out at once.
    static Destination* const chosen = [] {
        alignas(Destination) static unsigned char storage[sizeof(Destination)];
        auto* made = std::construct_at(reinterpret_cast<Destination*>(storage));
        if (JournalWriter::isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO)) {
            made->journal.emplace();
        }
        std::atexit(&flushAtExit);
        ::pthread_atfork(nullptr, nullptr, &childForked);
        return made;
    }();
    // Only once chosen is set: a handler may run at once and use it.
    [[maybe_unused]] static const bool handling = (installSignalHandling(), true);
    return *chosen;
}

struct SinkSlot {
    std::shared_mutex mutex;
    Log::Sink sink;
    bool journalDebug = false;
};

SinkSlot& sinkSlot()
{
    // Never destroyed, like the destination: threads that outlive main (a
    // central's bus thread) may log while the process ends.
    static auto& slot = *std::make_unique<SinkSlot>().release();
    return slot;
}

}  // namespace

void Log::write(LogPriority priority, const std::source_location& where, std::string_view text)
{
    if (auto* hold = LogHold::current()) {
        hold->hold(priority, where, text);
        return;
    }
    {
        auto& slot = sinkSlot();
        std::shared_lock lock(slot.mutex);
        if (slot.sink) {
            slot.sink(text);
            return;
        }
    }
    auto& to = destination();
    if (to.journal) {
        to.journal->write(priority, where, text);
    } else {
        to.standardError.write(text);
    }
}

bool Log::decideDebug()
{
    // Under the slot's lock, so that a change of sink or setting made at the
    // same time is not overwritten by what was decided before it.
    auto& slot = sinkSlot();
    std::shared_lock lock(slot.mutex);
    const bool wanted = slot.sink || slot.journalDebug || !destination().journal;
    debugWanted_.store(wanted ? 1 : 0, std::memory_order_relaxed);
    return wanted;
}

void Log::setJournalDebug(bool keep)
{
    {
        auto& slot = sinkSlot();
        std::unique_lock lock(slot.mutex);
        slot.journalDebug = keep;
    }
    decideDebug();
}

void Log::trace(std::string_view function, std::source_location where)
{
    if (!wantsDebug()) {
        return;
    }
    write(LogPriority::Debug, where, fmt::format("{}: {}", LogText{function}, where.line()));
}

void Log::flush()
{
    destination().standardError.flush();
}

Log::Sink Log::setSink(Sink sink)
{
    Sink previous;
    {
        auto& slot = sinkSlot();
        std::unique_lock lock(slot.mutex);
        previous = std::exchange(slot.sink, std::move(sink));
    }
    decideDebug();
    return previous;
}

void Log::discard()
{
    setSink([](std::string_view) {});
}

}  // namespace platform
