#pragma once

#include <functional>
#include <memory>
#include <utility>

#include "notify/ScannerStatus.h"

namespace platform {

// Holds the scanner's status and shows it to whoever may ask. This base only
// holds it (what tests and a process without a bus use); a backend announces
// each change as well. Used on the main run loop only.
class StatusPublisher {
public:
    explicit StatusPublisher(ScannerStatus initial = {}) : status_(std::move(initial)) {}
    virtual ~StatusPublisher() = default;
    StatusPublisher(const StatusPublisher&) = delete;
    StatusPublisher& operator=(const StatusPublisher&) = delete;

    // The publisher chosen at process start; none until one is set.
    static std::shared_ptr<StatusPublisher> shared();
    static void setShared(std::shared_ptr<StatusPublisher> publisher);

    const ScannerStatus& status() const { return status_; }
    // Applies change; a status that comes out different is announced once,
    // with every field that changed.
    void update(const std::function<void(ScannerStatus&)>& change);

protected:
    virtual void announce(const ScannerStatus& before, const ScannerStatus& after);

private:
    ScannerStatus status_;
};

}  // namespace platform
