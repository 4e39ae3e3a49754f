#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "core/Registration.h"
#include "core/RunLoop.h"
#include "core/Timer.h"

class TBBeacon;
class TBBeaconScanner;

// The scanner service: starts the worker that creates the beacon scanner and
// runs the main thread's loop until it is cancelled. One per process.
class BeaconScanService : public std::enable_shared_from_this<BeaconScanService> {
public:
    static std::shared_ptr<BeaconScanService> sharedBeaconScanService();
    static void removeBeaconScanService();

    // Runs the main loop; returns only after cancelThread, and once the worker
    // has ended.
    void startThread();
    // The worker thread's whole body.
    void startThreadTask();
    void cancelThread();
    // Cancels with one line saying why the process ends.
    void exitBecause(std::string_view why);
    void addRunLoopObserver();

    // Scanner wiring.
    void runBeaconScanner();
    void stopBeaconScanner();
    void convertBeaconToTarvick(const std::shared_ptr<TBBeacon>& beacon);

    // Called once, on the main thread, when the first Bluetooth state event
    // has created the companion link: the central exists and the companion's
    // messages are observed.
    void setReadyHandler(std::function<void()> handler) { readyHandler_ = std::move(handler); }
    void companionLinkReady();

    std::shared_ptr<TBBeaconScanner> beaconScanner() const { return beaconScanner_.load(); }
    void setBeaconScanner(std::shared_ptr<TBBeaconScanner> scanner) { beaconScanner_.store(std::move(scanner)); }
    std::thread* thread() const { return thread_.load(); }
    platform::RunLoop* runLoop() const { return runLoop_.load(); }
    std::int32_t testNumber() const { return testNumber_.load(); }
    void setTestNumber(std::int32_t value) { testNumber_.store(value); }
    bool shouldKeepRunning() const { return shouldKeepRunning_.load(); }
    void setShouldKeepRunning(bool value) { shouldKeepRunning_.store(value); }

    BeaconScanService() = default;
    ~BeaconScanService();
    BeaconScanService(const BeaconScanService&) = delete;
    BeaconScanService& operator=(const BeaconScanService&) = delete;

private:
    static void heartbeatTimerFired(platform::Timer& timer);
    static void runLoopObserverFired(platform::RunLoopActivity activity);

    std::atomic<std::shared_ptr<TBBeaconScanner>> beaconScanner_;
    std::atomic<std::thread*> thread_{nullptr};
    std::atomic<platform::RunLoop*> runLoop_{nullptr};
    std::atomic<std::int32_t> testNumber_{0};
    std::atomic<bool> shouldKeepRunning_{false};
    // Set from the worker's start until it has stored the scanner and started
    // its central; startThread waits for it before returning.
    std::atomic<bool> workerRunning_{false};

    platform::Registration runLoopObserver_;
    std::function<void()> readyHandler_;
};
