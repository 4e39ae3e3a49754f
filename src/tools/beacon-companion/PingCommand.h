#pragma once

#include <iosfwd>
#include <memory>
#include <optional>

#include "companion/CompanionLink.h"
#include "companion/ScannerPresence.h"
#include "core/Clock.h"
#include "core/Registration.h"
#include "core/Timer.h"
#include "notify/NotificationCenter.h"

// `ping`: asks the scanner whether it is alive (1009) and waits for its
// answer (1010) on the control channel. The result is 0 when the answer
// comes within the timeout, 1 when the timeout passes first, and 1 at once
// when no process owns the scanner's bus name (or it leaves).
class PingCommand {
public:
    PingCommand(std::shared_ptr<platform::NotificationCenter> center, const ScannerPresence& presence,
                std::ostream& out, std::ostream& errors, bool json, double timeout);
    ~PingCommand();
    PingCommand(const PingCommand&) = delete;
    PingCommand& operator=(const PingCommand&) = delete;

    // None while waiting.
    std::optional<int> result() const { return result_; }

private:
    void handle(const ReceivedMessage& message);
    void presenceChanged(bool running);
    void timedOut();
    void finish(int status);

    std::ostream& out_;
    std::ostream& errors_;
    bool json_;
    double timeout_;
    std::optional<int> result_;
    platform::TimePoint sentAt_;
    CompanionLink link_;
    std::shared_ptr<platform::Timer> timer_;
    platform::Registration presence_;
};
