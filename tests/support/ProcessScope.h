#pragma once

#include "core/ProcessWideSlot.h"

// While it lives, every process-wide object (the main run loop, the central
// factory, the notification center, the status publisher, the scanner service,
// the companion link) starts out absent, so what a test installs or makes is
// its own; at its end the previous ones come back and the test's are dropped.
// Declare it before anything that installs or uses them (a VirtualTime).
class ProcessScope {
public:
    ProcessScope() : previous_(platform::ProcessWideSlot::setAsideAll()) {}
    ~ProcessScope() { platform::ProcessWideSlot::restoreAll(std::move(previous_)); }
    ProcessScope(const ProcessScope&) = delete;
    ProcessScope& operator=(const ProcessScope&) = delete;

private:
    platform::ProcessWideSlot::SetAside previous_;
};
