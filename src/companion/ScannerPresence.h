#pragma once

#include <functional>

#include "core/Registration.h"

// Watches whether a beacon-scanner runs on the session bus, that is whether
// its well-known name has an owner: the handler is called at once with the
// present answer, then on the main loop at every change, until the
// registration ends.
using ScannerPresenceHandler = std::function<void(bool running)>;
using ScannerPresence = std::function<platform::Registration(ScannerPresenceHandler handler)>;
