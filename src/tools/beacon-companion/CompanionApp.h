#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "companion/ScannerPresence.h"
#include "companion/ScannerStatusSource.h"
#include "core/TerminationSignals.h"
#include "tools/beacon-companion/CompanionOptions.h"

namespace platform {
class DBusNotificationCenter;
}

// Runs one command of beacon-companion on the user's session bus, on the
// main run loop. SIGINT, SIGTERM and SIGHUP end a command cleanly. Every
// command believes the scanner's messages only from the connection that owns
// the scanner's bus name: any process of the session can post on its
// channels.
class CompanionApp {
public:
    explicit CompanionApp(CompanionOptions options);

    // The process exit status.
    int run();

    // The commands, as the table of commands runs them.
    int watch();
    int ping();
    int requestExit();
    int status();
    int mqtt();
    int help();

private:
    // Connects to the session bus, with the termination signals caught;
    // false, after a line on standard error, when there is none.
    bool connect();
    ScannerPresence scannerPresence() const;
    ScannerStatusSource scannerStatus() const;
    // Serves the main loop until result() gives a status, a termination
    // signal arrives (onSignal) or the bus connection is lost (1).
    int serve(const std::function<std::optional<int>()>& result, int onSignal);

    CompanionOptions options_;
    std::optional<TerminationSignals> signals_;
    std::shared_ptr<platform::DBusNotificationCenter> center_;
    bool terminationRequested_ = false;
};
