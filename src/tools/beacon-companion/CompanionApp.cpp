#include "CompanionApp.h"

#include <unistd.h>

#include <iostream>

#include "CompanionLink.h"
#include "PingCommand.h"
#include "WatchCommand.h"
#include "core/Log.h"
#include "core/RunLoop.h"
#include "core/TerminationSignals.h"
#include "message/BeaconScannerData.h"

using platform::RunLoop;

namespace {

constexpr int kFailure = 1;

}  // namespace

CompanionApp::CompanionApp(CompanionOptions options) : options_(std::move(options)) {}

int CompanionApp::run()
{
    if (options_.command() == CompanionCommand::Help) {
        std::cout << CompanionOptions::usage();
        return 0;
    }
    if (!options_.verbose()) {
        // The link's classification and parse lines are the scanner's log
        // format; they would only clutter the companion's output.
        platform::Log::discard();
    }
    RunLoop& loop = RunLoop::main();
    TerminationSignals signals(loop, [this, &loop] {
        terminationRequested_ = true;
        loop.stop();
    });
    center_ = platform::DBusNotificationCenter::connectToSessionBus(loop);
    if (!center_->isConnected()) {
        std::cerr << "beacon-companion: cannot connect to the session bus (DBUS_SESSION_BUS_ADDRESS); "
                     "--verbose tells why\n";
        return kFailure;
    }
    switch (options_.command()) {
    case CompanionCommand::Watch: return watch();
    case CompanionCommand::Ping: return ping();
    case CompanionCommand::Exit: return requestExit();
    case CompanionCommand::Help: break;
    }
    return 0;
}

int CompanionApp::watch()
{
    WatchCommand command(center_, std::cout, options_.json(), ::isatty(STDOUT_FILENO) == 1);
    return serve([] { return std::nullopt; }, 0);
}

int CompanionApp::ping()
{
    PingCommand command(center_, std::cout, std::cerr, options_.json(), options_.timeout());
    return serve([&command] { return command.result(); }, kFailure);
}

int CompanionApp::requestExit()
{
    CompanionLink link(center_, {});
    link.send(BeaconScannerData::getSentJsonForVimaExit());
    if (!center_->isConnected()) {
        std::cerr << "beacon-companion: the session bus went away; the exit request was not sent\n";
        return kFailure;
    }
    if (!options_.json()) {
        std::cout << "asked beacon-scanner to exit\n";
    }
    return 0;
}

int CompanionApp::serve(const std::function<std::optional<int>()>& result, int onSignal)
{
    RunLoop& loop = RunLoop::main();
    while (true) {
        if (terminationRequested_) {
            return onSignal;
        }
        if (auto status = result()) {
            return *status;
        }
        if (!center_->isConnected()) {
            std::cerr << "beacon-companion: lost the session bus\n";
            return kFailure;
        }
        loop.runOnce(RunLoop::distantFuture());
    }
}
