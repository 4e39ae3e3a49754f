#include "core/TerminationSignals.h"

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "core/Log.h"

TerminationSignals::TerminationSignals(platform::RunLoop& loop, std::function<void()> onSignal)
    : onSignal_(std::move(onSignal))
{
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, SIGINT);
    sigaddset(&mask, SIGTERM);
    // Closing the terminal a process runs in sends SIGHUP: an ordinary end.
    sigaddset(&mask, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &mask, nullptr);
    fd_ = ::signalfd(-1, &mask, SFD_NONBLOCK | SFD_CLOEXEC);
    if (fd_ < 0) {
        platform::Log::warning("signalfd failed; SIGINT, SIGTERM and SIGHUP keep their default action");
        pthread_sigmask(SIG_UNBLOCK, &mask, nullptr);
        return;
    }
    source_ = loop.addFdSource(fd_, [this](short) { readSignal(); });
}

TerminationSignals::~TerminationSignals()
{
    source_.cancel();
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

void TerminationSignals::readSignal()
{
    signalfd_siginfo info{};
    bool received = false;
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        received = true;
    }
    if (received && onSignal_) {
        onSignal_();
    }
}
