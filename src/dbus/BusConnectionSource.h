#pragma once

#include <memory>

#include <sdbus-c++/IConnection.h>

#include "core/PolledBusSource.h"
#include "core/RunLoop.h"

namespace platform {

// Serves an sdbus-c++ connection from a run loop (see PolledBusSource). A
// connection that cannot tell its file descriptor has failed at once.
class BusConnectionSource {
public:
    using FailureHandler = PolledBusSource::FailureHandler;

    BusConnectionSource(RunLoop& loop, sdbus::IConnection& connection, FailureHandler onFailure);

    bool isActive() const { return source_ && source_->isActive(); }

private:
    std::unique_ptr<PolledBusSource> source_;
};

}  // namespace platform
