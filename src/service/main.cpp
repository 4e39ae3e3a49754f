#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/Log.h"
#include "core/RunLoop.h"
#include "core/TerminationSignals.h"
#include "service/Backends.h"
#include "service/BeaconScanService.h"
#include "service/ScannerCommandLine.h"
#include "service/SystemdNotifier.h"

namespace {

// Another scanner serves this session already: this one leaves it be, which
// is no failure.
constexpr int kAnotherScannerRuns = 0;

// Runs the scanner service on the main thread until it is cancelled, reached
// by the termination signals; the service manager hears when the companion
// can reach it.
void serve(BeaconScanService& service, SystemdNotifier& notifier)
{
    service.setReadyHandler([&notifier] { notifier.ready(); });
    TerminationSignals signals(platform::RunLoop::main(), [&service](int signal) {
        service.exitBecause(fmt::format("{} received", TerminationSignals::name(signal)));
    });
    service.startThread();
}

// The daemon's life: its backends chosen, its name taken on the session bus,
// served until it is cancelled, and the service manager told it stops.
int run()
{
    auto service = BeaconScanService::sharedBeaconScanService();
    auto backends = Backends::product();
    if (backends.takeBusName(service) == Backends::BusName::OwnedByAnother) {
        return kAnotherScannerRuns;
    }
    std::move(backends).install();
    SystemdNotifier notifier;
    serve(*service, notifier);
    return 0;
}

// The journal keeps the trace only when asked for (a drop-in can set this):
// unasked, debug lines are not even made.
bool journalDebugRequested()
{
    const char* setting = std::getenv("BEACON_SCANNER_DEBUG");
    return setting != nullptr && std::string_view(setting) == "1";
}

}  // namespace

int main(int argc, char** argv)
{
    const auto commandLine = ScannerCommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    switch (commandLine.action()) {
    case ScannerCommandLine::Action::Help: std::cout << ScannerCommandLine::usage(); return 0;
    case ScannerCommandLine::Action::Version: std::cout << ScannerCommandLine::version(); return 0;
    case ScannerCommandLine::Action::UsageError:
        std::cerr << commandLine.error();
        return ScannerCommandLine::kUsageErrorStatus;
    case ScannerCommandLine::Action::Run: break;
    }
    platform::Log::setJournalDebug(journalDebugRequested());
    platform::Log::info("start beacon scan...");
    return run();
}
