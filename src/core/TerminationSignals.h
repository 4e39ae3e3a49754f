#pragma once

#include <functional>
#include <string>

#include "core/Registration.h"
#include "core/RunLoop.h"

// Turns SIGINT, SIGTERM and SIGHUP into a call on the main run loop, outside any
// signal handler. Construct it on the main thread before any other thread
// starts, so that every thread inherits the blocked signal mask.
class TerminationSignals {
public:
    // onSignal gets the number of the signal received.
    TerminationSignals(platform::RunLoop& loop, std::function<void(int signal)> onSignal);
    TerminationSignals(platform::RunLoop& loop, const std::function<void()>& onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // "SIGTERM" for SIGTERM; the number for a signal without a name.
    static std::string name(int signal);

private:
    void readSignal();

    int fd_ = -1;
    std::function<void(int signal)> onSignal_;
    platform::Registration source_;
};
