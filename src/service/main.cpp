#include "platform/Backends.h"
#include "platform/Log.h"
#include "platform/RunLoop.h"
#include "service/BeaconScanService.h"
#include "service/TerminationSignals.h"

int main()
{
    platform::Log::write("start beacon scan...");
    platform::Backends::installProductBackends();
    {
        auto service = BeaconScanService::sharedBeaconScanService();
        TerminationSignals signals(platform::RunLoop::main(), [service] { service->cancelThread(); });
        service->startThread();
    }
    return 0;
}
