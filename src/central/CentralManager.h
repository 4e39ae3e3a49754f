#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "central/CentralManagerDelegate.h"
#include "central/ManagerState.h"
#include "core/Uuid.h"
#include "core/Value.h"

namespace platform {

// Scan option (a boolean): report every advertisement of a peripheral. Without
// it a central reports each peripheral at most once per scan.
inline constexpr const char* CBCentralManagerScanOptionAllowDuplicatesKey = "kCBScanOptionAllowDuplicates";

// A Bluetooth LE central that only scans. It may be created and started on
// any thread; it reports nothing until it is started, then a state event
// follows once the state is known. Its delegate events are always delivered
// on the main run loop.
class CentralManager {
public:
    using Factory = std::function<std::unique_ptr<CentralManager>(std::weak_ptr<CentralManagerDelegate>)>;

    virtual ~CentralManager() = default;

    // initWithDelegate:queue: with no queue: events go to the main run loop.
    // Uses the backend chosen at process start (see setFactory).
    static std::unique_ptr<CentralManager> initWithDelegate(std::weak_ptr<CentralManagerDelegate> delegate);
    // Chooses the backend that initWithDelegate creates.
    static void setFactory(Factory factory);

    // Begins reporting. Its creator calls it once, when whatever the
    // delegate's events look for (the central itself) is in place.
    virtual void start() = 0;
    virtual ManagerState state() const = 0;
    // Whether scan options ask for every advertisement to be reported.
    static bool allowsDuplicates(const std::optional<Dictionary>& options);

    // No services: every peripheral. Options are passed on as given. A scan
    // start opens a new scan: peripherals already reported are reported again.
    virtual void scanForPeripheralsWithServices(const std::optional<std::vector<Uuid>>& services,
                                                const std::optional<Dictionary>& options) = 0;
    virtual void stopScan() = 0;
    virtual bool isScanning() const = 0;
    // An empty delegate stops every event.
    virtual void setDelegate(std::weak_ptr<CentralManagerDelegate> delegate) = 0;
};

}  // namespace platform
