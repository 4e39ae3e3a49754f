/*
 * Receives termination signals through a signalfd that the run loop polls as an ordinary source,
 * so the callback runs as normal code on the loop's thread. The constructor blocks the signals,
 * opens the descriptor and registers it; readSignal() then empties it and reports.
 */
#include "core/TerminationSignals.h"

#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "core/Log.h"

TerminationSignals::TerminationSignals(platform::RunLoop& loop, std::function<void(int signal)> onSignal)
    : onSignal_(std::move(onSignal))
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    // Closing the terminal a process runs in sends SIGHUP: an ordinary end.
    sigaddset(&mask, SIGHUP);
    // A blocked signal stays pending for the descriptor to read; unblocked, it would take its
    // default action.
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    fd_ = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        platform::Log::warning("signalfd failed; SIGINT, SIGTERM and SIGHUP keep their default action");
        pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
        return;
    }
    source_ = loop.addFdSource(fd_, [this](short) { readSignal(); });
}

TerminationSignals::TerminationSignals(platform::RunLoop& loop, const std::function<void()>& onSignal)
    : TerminationSignals(loop, [onSignal](int) { onSignal(); })
{
}

TerminationSignals::~TerminationSignals()
{
    // The source goes first, so the loop does not poll a closed descriptor.
    source_.cancel();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void TerminationSignals::readSignal()
{
    signalfd_siginfo info{};
    int received = 0;
    // Reads until the non-blocking descriptor is empty; SIGINT and SIGTERM pending together make
    // one call, with the last one read.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        received = static_cast<int>(info.ssi_signo);
    }
    if (received != 0 && onSignal_) {
        onSignal_(received);
    }
}

std::string TerminationSignals::name(int signal)
{
    const char* abbreviation = ::sigabbrev_np(signal);
    return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(signal);
}
