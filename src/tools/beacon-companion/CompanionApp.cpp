#include "CompanionApp.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

#include "ExitCommand.h"
#include "KeyboardInput.h"
#include "MqttBridgeCommand.h"
#include "PingCommand.h"
#include "StatusCommand.h"
#include "WatchCommand.h"
#include "core/Log.h"
#include "core/RunLoop.h"
#include "core/TerminationSignals.h"
#include "link/ScannerBusName.h"
#include "notify/dbus/DBusStatusPublisher.h"

using platform::RunLoop;

namespace {

constexpr int kFailure = 1;
constexpr int kBadSettings = 2;

std::string hostName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

// The broker's password: the file's first line, or the environment's value;
// never an argument, which every user of the machine can read.
bool readPassword(const MqttBridgeOptions& bridge, std::optional<std::string>* password)
{
    if (!bridge.passwordFile()) {
        if (const char* value = std::getenv(MqttBridgeOptions::kPasswordVariable); value != nullptr && bridge.user()) {
            *password = value;
        }
        return true;
    }
    std::ifstream file(*bridge.passwordFile());
    std::string line;
    if (!file || (!std::getline(file, line) && !file.eof())) {
        std::cerr << "beacon-companion: cannot read the password file " << *bridge.passwordFile() << ": "
                  << std::strerror(errno) << "\n";
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    *password = line;
    return true;
}

}  // namespace

CompanionApp::CompanionApp(CompanionOptions options) : options_(std::move(options)) {}

int CompanionApp::run()
{
    if (options_.command() == CompanionCommand::Help) {
        std::cout << CompanionOptions::usage();
        return 0;
    }
    if (options_.command() == CompanionCommand::Version) {
        std::cout << CompanionOptions::version();
        return 0;
    }
    if (!options_.verbose()) {
        // The link's classification and parse lines are the scanner's log
        // format; they would only clutter the companion's output.
        platform::Log::discard();
    }
    if (options_.command() == CompanionCommand::Mqtt && !readPassword(options_.bridge(), &mqttPassword_)) {
        return kBadSettings;
    }
    RunLoop& loop = RunLoop::main();
    TerminationSignals signals(loop, [this, &loop] {
        terminationRequested_ = true;
        loop.stop();
    });
    center_ = platform::DBusNotificationCenter::connectToSessionBus(loop);
    center_->acceptOnlyFrom(std::string(channel::kScannerBusName));
    if (!center_->isConnected()) {
        std::cerr << "beacon-companion: cannot connect to the session bus (DBUS_SESSION_BUS_ADDRESS); "
                     "--verbose tells why\n";
        return kFailure;
    }
    switch (options_.command()) {
    case CompanionCommand::Watch: return watch();
    case CompanionCommand::Ping: return ping();
    case CompanionCommand::Exit: return requestExit();
    case CompanionCommand::Status: return status();
    case CompanionCommand::Mqtt: return mqtt();
    case CompanionCommand::Help:
    case CompanionCommand::Version: break;
    }
    return 0;
}

int CompanionApp::watch()
{
    WatchCommand::Mode mode;
    mode.json = options_.json();
    mode.terminal = ::isatty(STDOUT_FILENO) == 1;
    mode.once = options_.once();
    mode.onceTimeout = options_.timeout();
    WatchCommand command(center_, scannerPresence(), scannerStatus(), std::cout, std::cerr, mode);
    // q quits the screen as Ctrl-C does.
    std::optional<KeyboardInput> keys;
    if (mode.terminal && !mode.json && !mode.once) {
        keys.emplace(STDIN_FILENO, [this] {
            terminationRequested_ = true;
            RunLoop::main().stop();
        });
    }
    // Ending a watch is its ordinary end; ending --once leaves it without its table.
    return serve([&command] { return command.result(); }, mode.once ? kFailure : 0);
}

int CompanionApp::ping()
{
    PingCommand command(center_, scannerPresence(), std::cout, std::cerr, options_.json(), options_.timeout());
    return serve([&command] { return command.result(); }, kFailure);
}

int CompanionApp::requestExit()
{
    ExitCommand command(center_, scannerPresence(), std::cout, std::cerr, options_.timeout());
    return serve([&command] { return command.result(); }, kFailure);
}

int CompanionApp::status()
{
    const auto presence = scannerPresence();
    StatusCommand command(presence, scannerStatus(), std::cout, std::cerr, options_.json(),
                          WatchDisplay::terminalEnvironment().wallClock);
    return command.run();
}

int CompanionApp::mqtt()
{
    const auto& bridge = options_.bridge();
    MqttBridgeCommand::Setup setup;
    setup.client.password = mqttPassword_;
    setup.layout.room = bridge.room().value_or(PresenceMessages::roomFromHostName(hostName()));
    setup.layout.prefix = bridge.prefix();
    setup.layout.discoveryPrefix = bridge.discovery() ? MqttBridgeOptions::kDiscoveryPrefix : "";
    setup.layout.expireAfter = bridge.policy().awayAfter;
    setup.policy = bridge.policy();
    setup.client.url = bridge.broker();
    setup.client.clientId = bridge.clientId().value_or("beacon-scanner-" + setup.layout.room);
    setup.client.user = bridge.user();
    setup.client.caFile = bridge.caFile();
    setup.client.certFile = bridge.certFile();
    setup.client.keyFile = bridge.keyFile();
    setup.client.qos = bridge.qos();
    MqttBridgeCommand command(center_, scannerPresence(), std::move(setup), std::cerr, platform::secondsSince1970);
    return serve([&command] { return command.result(); }, 0);
}

ScannerStatusSource CompanionApp::scannerStatus() const
{
    const std::string name(channel::kScannerBusName);
    const std::string path(platform::DBusStatusPublisher::kObjectPath);
    const std::string interface(platform::DBusStatusPublisher::kInterface);
    return ScannerStatusSource{
        [center = center_, name, path, interface] { return center->allProperties(name, path, interface); },
        [center = center_, name, path, interface](ScannerStatusSource::ChangeHandler handler) {
            return center->watchProperties(name, path, interface, std::move(handler));
        },
        [center = center_, name] { return center->names().ownerProcessId(name); },
    };
}

ScannerPresence CompanionApp::scannerPresence() const
{
    return [center = center_](ScannerPresenceHandler handler) {
        return center->names().watchName(std::string(channel::kScannerBusName), std::move(handler));
    };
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
