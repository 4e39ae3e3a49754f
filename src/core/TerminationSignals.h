#pragma once

#include <functional>

#include "core/Registration.h"
#include "core/RunLoop.h"

// Turns SIGINT, SIGTERM and SIGHUP into a call on the main run loop, outside any
// signal handler. Construct it on the main thread before any other thread
// starts, so that every thread inherits the blocked signal mask.
class TerminationSignals {
public:
    TerminationSignals(platform::RunLoop& loop, std::function<void()> onSignal);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    void readSignal();

    int fd_ = -1;
    std::function<void()> onSignal_;
    platform::Registration source_;
};
