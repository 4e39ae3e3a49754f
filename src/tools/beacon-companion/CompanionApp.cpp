/*
 * Carries out the one command that the parsed options name. run() answers help and version itself
 * and otherwise dispatches through the command's table row, which calls back into one of the
 * command methods here. Those that talk to the scanner go through connect() first, because it
 * fills the bus members that the presence and status sources read. Commands that wait pass a
 * result callback to serve(), which turns the main run loop until there is a status,
 * terminationRequested_ is set or the bus is lost.
 */
#include "tools/beacon-companion/CompanionApp.h"

#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <utility>

#include <fmt/format.h>

#include "companion/ReportedStatus.h"
#include "companion/ScannerIdentity.h"
#include "companion/watch/KeyboardInput.h"
#include "core/Log.h"
#include "core/RunLoop.h"
#include "core/TerminationSignals.h"
#include "core/VisibleText.h"
#include "contract/ScannerContract.h"
#include "notify/dbus/DBusNotificationCenter.h"
#include "notify/dbus/DBusPropertiesReader.h"
#include "presence/MqttBridge.h"
#include "tools/beacon-companion/ExitCommand.h"
#include "tools/beacon-companion/PingCommand.h"
#include "tools/beacon-companion/StatusCommand.h"
#include "tools/beacon-companion/WatchCommand.h"

using platform::RunLoop;

namespace {

constexpr int kFailure = 1;
// Kept apart from kFailure, so that a calling script can tell settings that must be changed from a
// bus that is not there.
constexpr int kBadSettings = 2;

}  // namespace

CompanionApp::CompanionApp(CompanionOptions options) : options_(std::move(options)) {}

int CompanionApp::run()
{
    // Tested before the dispatch because parse() accepts a line without a command when help or the
    // version is asked: command() may be null here, and then the full usage is printed.
    if (options_.helpAsked()) {
        const auto* command = options_.command();
        std::cout << (command != nullptr ? CompanionOptions::usage(*command) : CompanionOptions::usage());
        return 0;
    }
    if (options_.versionAsked()) {
        std::cout << CompanionOptions::version();
        return 0;
    }
    // command() is not null here: parse() lets it be missing only together with --help or
    // --version, and both have returned above.
    return options_.command()->run(*this);
}

int CompanionApp::help()
{
    std::cout << CompanionOptions::usage();
    return 0;
}

bool CompanionApp::connect()
{
    if (!options_.verbose()) {
        // The link's classification and parse lines are the scanner's log
        // format; they would only clutter the companion's output.
        platform::Log::discard();
    }
    RunLoop& loop = RunLoop::main();
    // The flag is what ends a command; stop() only gets the loop out of its wait so that serve()
    // looks at the flag again. A signal that arrives before serve() starts is kept by the flag.
    signals_.emplace(loop, [this, &loop] {
        terminationRequested_ = true;
        loop.stop();
    });
    center_ = platform::DBusNotificationCenter::connectToSessionBus(loop);
    const std::string name(contract::kBusName);
    owner_ = center_->names().followOwner(name);
    properties_ = platform::DBusPropertiesReader::make(loop, center_->names());
    // The callback holds its own share of the properties reader, so the identity can ask an owner
    // for its status without depending on this object.
    identity_ = std::make_shared<ScannerIdentity>([properties = properties_](const std::string& owner) {
        auto reply = properties->allProperties(owner, std::string(contract::kStatusObjectPath),
                                               std::string(contract::kStatusInterface));
        return ScannerIdentity::Answer{std::move(reply.properties), reply.answered};
    });
    // Set here, before a command gets the center, so that the scanner check is in place when the
    // command starts listening.
    center_->acceptOnlyFrom(name, [identity = identity_](const std::string& owner) {
        return identity->isScanner(owner);
    });
    // Asked of the center, which exists even when the connection failed; the steps above run in
    // both cases, and the caller must give up on false.
    if (!center_->isConnected()) {
        std::cerr << noSessionBusText(std::getenv("DBUS_SESSION_BUS_ADDRESS"));
        return false;
    }
    return true;
}

std::string CompanionApp::noSessionBusText(const char* address)
{
    // An empty variable counts as unset, and the null test must come first because the second one
    // reads through the pointer. The address is escaped since it goes to the terminal.
    const std::string where = address != nullptr && *address != '\0'
                                  ? fmt::format("at {}", platform::VisibleText::escaped(address))
                                  : "(DBUS_SESSION_BUS_ADDRESS is not set)";
    return fmt::format("beacon-companion: cannot connect to the session bus {}; --verbose tells why.\n"
                       "The scanner is on the session bus of the user's desktop session: run this there, or give\n"
                       "this shell that session's bus first; for the demo of scripts/run, paste the line it printed,\n"
                       "  export DBUS_SESSION_BUS_ADDRESS='unix:path=...' PATH=...\n"
                       "or run scripts/run shell, which starts a shell on the demo's bus.\n",
                       where);
}

int CompanionApp::watch()
{
    if (!connect()) {
        return kFailure;
    }
    WatchCommand::Mode mode;
    mode.json = options_.json();
    mode.terminal = ::isatty(STDOUT_FILENO) == 1;
    mode.once = options_.once();
    mode.onceTimeout = options_.timeout();
    WatchCommand command(center_, scannerPresence(), scannerStatus(), std::cout, std::cerr, mode);
    // q quits the screen as Ctrl-C does.
    std::optional<KeyboardInput> keys;
    // Standard input is read only for the live screen; with --json, with --once or with output to
    // a pipe it is left alone. The key sets the same flag as a signal, so q ends the watch with
    // status 0.
    if (mode.terminal && !mode.json && !mode.once) {
        keys.emplace(STDIN_FILENO, [this] {
            terminationRequested_ = true;
            RunLoop::main().stop();
        });
    }
    // A watch waits for a lost session bus, as the scanner does; --once,
    // like the other commands that ask and end, ends with it.
    platform::Registration bus;
    if (!mode.once) {
        // The handler refers to command, which is declared before bus and therefore outlives it.
        bus = center_->names().watchConnection([&command](bool connected) { command.sessionBusChanged(connected); });
    }
    // Ending a watch is its ordinary end; ending --once leaves it without its table.
    return serve([&command] { return command.result(); }, mode.once ? kFailure : 0, !mode.once);
}

int CompanionApp::ping()
{
    if (!connect()) {
        return kFailure;
    }
    // With this presence a name held by some other process counts as no scanner. A signal gives
    // status 1, because no answer was received.
    PingCommand command(center_, scannerOwnerPresence(), std::cout, std::cerr, options_.json(), options_.timeout());
    return serve([&command] { return command.result(); }, kFailure);
}

int CompanionApp::requestExit()
{
    if (!connect()) {
        return kFailure;
    }
    ExitCommand command(center_, askedScannerPresence(), std::cout, std::cerr, options_.timeout());
    return serve([&command] { return command.result(); }, kFailure);
}

int CompanionApp::status()
{
    if (!connect()) {
        return kFailure;
    }
    const auto presence = scannerPresence();
    StatusCommand command(presence, scannerStatus(), std::cout, std::cerr, options_.json(),
                          WatchDisplay::terminalEnvironment().wallClock);
    // Runs to its own result without serve(), so none of serve()'s ways to end apply here.
    return command.run();
}

int CompanionApp::mqtt()
{
    // The password is read before anything else is set up.
    auto setup = options_.bridge().setup(std::cerr);
    // setup() is given standard error for its reasons, so only the status is left to return.
    if (!setup) {
        return kBadSettings;
    }
    if (!connect()) {
        return kFailure;
    }
    MqttBridge bridge(center_, scannerOwnerPresence(), std::move(*setup), std::cerr, platform::secondsSince1970);
    // The broker connection stays up while the session bus is away.
    const auto bus =
        center_->names().watchConnection([&bridge](bool connected) { bridge.sessionBusChanged(connected); });
    return serve([&bridge] { return bridge.result(); }, 0, true);
}

ScannerStatusSource CompanionApp::scannerStatus() const
{
    const std::string name(contract::kBusName);
    const std::string path(contract::kStatusObjectPath);
    const std::string interface(contract::kStatusInterface);
    // The callbacks share ownership of what they use and do not capture this. The owner is looked
    // up at each call, so an answer concerns whoever holds the name then, not the owner at the
    // time the source was made.
    return ScannerStatusSource{
        [identity = identity_, owner = owner_] { return identity->status(owner->owner()); },
        [properties = properties_, identity = identity_, owner = owner_, name, path,
         interface](ScannerStatusSource::ChangeHandler handler) {
            // A process that is no scanner has no status to follow.
            return properties->watchProperties(
                name, path, interface, [identity, owner, handler](const platform::Dictionary& changed) {
                    if (identity->isScanner(owner->owner())) {
                        handler(changed);
                    }
                });
        },
        [center = center_, name] { return center->names().ownerProcessId(name); },
    };
}

ScannerPresence CompanionApp::scannerPresence() const
{
    // Captures this, so the app must outlive the presence it hands out.
    return [this](ScannerPresenceHandler handler) {
        return watchScannerName(std::move(handler));
    };
}

platform::Registration CompanionApp::watchScannerName(std::function<void(bool hasOwner)> changed) const
{
    // Both registrations end together.
    auto both = std::make_shared<std::pair<platform::Registration, platform::Registration>>();
    both->first = center_->names().watchName(std::string(contract::kBusName), changed);
    // An owner that answered late is a scanner after all: the same owner, told again.
    both->second = identity_->whenLateScanner([owner = owner_, changed] { changed(!owner->owner().empty()); });
    return platform::Registration([both] {
        both->first.cancel();
        both->second.cancel();
    });
}

bool CompanionApp::ownerIsScanner()
{
    const auto& owner = owner_->owner();
    if (owner.empty()) {
        return false;
    }
    if (identity_->isScanner(owner)) {
        return true;
    }
    // Only the last owner is remembered. If :1.5 is asked about twice it is named once; if :1.9
    // then takes the name it is named too, and a return of :1.5 would be named again.
    if (owner != squatterNamed_) {
        squatterNamed_ = owner;
        std::cerr << "beacon-companion: " << ReportedStatus::squatterText(center_->names().ownerProcessId(owner))
                  << '\n' << std::flush;
    }
    return false;
}

ScannerPresence CompanionApp::scannerOwnerPresence()
{
    return [this](ScannerPresenceHandler handler) {
        // Without an owner the identity is not asked. An owner slow to answer is first told as
        // false; the repeated call for a late scanner runs the check again and turns it into true.
        return watchScannerName([this, handler](bool hasOwner) { handler(hasOwner && ownerIsScanner()); });
    };
}

ScannerPresence CompanionApp::askedScannerPresence()
{
    return [this](ScannerPresenceHandler handler) {
        // Decided once, when the handler is registered: with no scanner to wait for, the handler
        // hears false before this returns, and the registration is empty.
        if (!ownerIsScanner()) {
            handler(false);
            return platform::Registration();
        }
        // A unique name has an owner for as long as its connection is open.
        return center_->names().watchName(owner_->owner(), std::move(handler));
    };
}

int CompanionApp::serve(const std::function<std::optional<int>()>& result, int onSignal, bool waitsForBus)
{
    RunLoop& loop = RunLoop::main();
    while (true) {
        if (terminationRequested_) {
            return onSignal;
        }
        // Looked at before the first wait, so a command settled at its start returns at once, and
        // before the connection test, so a result that came just ahead of a lost bus still counts.
        if (auto status = result()) {
            return *status;
        }
        if (!waitsForBus && !center_->isConnected()) {
            std::cerr << "beacon-companion: lost the session bus\n";
            return kFailure;
        }
        // Waits without a deadline of its own; the checks above are repeated after each turn.
        loop.runOnce(RunLoop::distantFuture());
    }
}
