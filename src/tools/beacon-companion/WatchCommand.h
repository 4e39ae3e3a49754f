#pragma once

#include <iosfwd>
#include <memory>

#include "CompanionLink.h"
#include "WatchDisplay.h"
#include "core/Timer.h"
#include "notify/NotificationCenter.h"

// `watch`: shows what the scanner publishes and plays the companion's part
// in the two handshakes: a liveness request (1007) is answered with 1008 and
// a Bluetooth-off report (1003) is acknowledged with 1012, so the scanner
// keeps running for as long as this watches it.
class WatchCommand {
public:
    // With json, every message is printed as one JSON line instead of the
    // display.
    WatchCommand(std::shared_ptr<platform::NotificationCenter> center, std::ostream& out, bool json, bool terminal);
    ~WatchCommand();
    WatchCommand(const WatchCommand&) = delete;
    WatchCommand& operator=(const WatchCommand&) = delete;

private:
    void handle(const ReceivedMessage& message);
    void show(const ReceivedMessage& message);
    void answer(const ReceivedMessage& message);
    void showEvent(const std::string& event);

    std::ostream& out_;
    std::unique_ptr<WatchDisplay> display_;
    CompanionLink link_;
    std::shared_ptr<platform::Timer> refreshTimer_;
};
