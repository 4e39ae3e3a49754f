#include <iostream>
#include <string>
#include <vector>

#include "core/Log.h"
#include "core/RunLoop.h"
#include "core/TerminationSignals.h"
#include "service/Backends.h"
#include "service/BeaconScanService.h"
#include "service/ScannerCommandLine.h"
#include "service/SystemdNotifier.h"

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
    platform::Log::info("start beacon scan...");
    if (Backends::installProductBackends() == Backends::Session::AnotherScannerRuns) {
        return 0;
    }
    {
        auto service = BeaconScanService::sharedBeaconScanService();
        service->setReadyHandler(&SystemdNotifier::ready);
        TerminationSignals signals(platform::RunLoop::main(), [service](int signal) {
            service->exitBecause(fmt::format("{} received", TerminationSignals::name(signal)));
        });
        service->startThread();
    }
    SystemdNotifier::stopping();
    return 0;
}
