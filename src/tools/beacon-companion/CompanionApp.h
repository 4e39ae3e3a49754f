#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "companion/ScannerPresence.h"
#include "companion/ScannerStatusSource.h"
#include "core/Registration.h"
#include "core/TerminationSignals.h"
#include "tools/beacon-companion/CompanionOptions.h"

namespace platform {
class DBusNotificationCenter;
class DBusPropertiesReader;
class NameOwnerTracker;
}  // namespace platform

class ScannerIdentity;

// Runs one command of beacon-companion on the user's session bus, on the
// main run loop. SIGINT, SIGTERM and SIGHUP end a command cleanly. Every
// command believes the scanner's messages only from the connection that owns
// the scanner's bus name at the time, and only when that owner serves the
// scanner's status object (asked once per owner): any process of the session
// can post on its channels, or take the name while no scanner holds it.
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
    // What a command that finds no session bus says: where it looked, and
    // how a shell reaches the scanner's bus (address: the variable's value).
    static std::string noSessionBusText(const char* address);
    // Connects to the session bus, with the termination signals caught;
    // false, after a line on standard error, when there is none.
    bool connect();
    // Whether any process owns the scanner's name; watch and status tell a
    // scanner from another owner through scannerStatus().
    ScannerPresence scannerPresence() const;
    // Whether a scanner owns the name: an owner without the status object is
    // no scanner, and is named once on standard error.
    ScannerPresence scannerOwnerPresence();
    // Whether the scanner that owns the name now is still on the bus: exit
    // waits for the owner it asked to leave, not for the name to change.
    ScannerPresence askedScannerPresence();
    ScannerStatusSource scannerStatus() const;
    bool ownerIsScanner();
    // Watches the scanner's name and tells changed whether it has an owner,
    // and again when an owner that had not answered in time turns out to
    // be a scanner.
    platform::Registration watchScannerName(std::function<void(bool hasOwner)> changed) const;
    // Serves the main loop until result() gives a status, a termination
    // signal arrives (onSignal) or, unless waitsForBus, the bus connection
    // is lost (1).
    int serve(const std::function<std::optional<int>()>& result, int onSignal, bool waitsForBus = false);

    CompanionOptions options_;
    std::optional<TerminationSignals> signals_;
    std::shared_ptr<platform::DBusNotificationCenter> center_;
    std::shared_ptr<const platform::NameOwnerTracker> owner_;
    std::shared_ptr<platform::DBusPropertiesReader> properties_;
    std::shared_ptr<ScannerIdentity> identity_;
    // The last owner named as no scanner, so that it is named once.
    std::string squatterNamed_;
    bool terminationRequested_ = false;
};
