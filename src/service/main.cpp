#include "core/Log.h"
#include "core/RunLoop.h"
#include "core/TerminationSignals.h"
#include "service/Backends.h"
#include "service/BeaconScanService.h"

int main()
{
    platform::Log::info("start beacon scan...");
    Backends::installProductBackends();
    {
        auto service = BeaconScanService::sharedBeaconScanService();
        TerminationSignals signals(platform::RunLoop::main(), [service] { service->cancelThread(); });
        service->startThread();
    }
    return 0;
}
