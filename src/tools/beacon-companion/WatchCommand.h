#pragma once

#include <iosfwd>
#include <memory>
#include <optional>

#include "companion/CompanionLink.h"
#include "companion/ScannerPresence.h"
#include "companion/ScannerStatusSource.h"
#include "companion/watch/WatchDisplay.h"
#include "core/Registration.h"
#include "core/Timer.h"
#include "notify/NotificationCenter.h"

// `watch`: shows what the scanner publishes and plays the companion's part
// in the two handshakes: a liveness request (1007) is answered with 1008 and
// a Bluetooth-off report (1003) is acknowledged with 1012, so the scanner
// keeps running for as long as this watches it. Whenever a scanner takes
// its bus name, its status object tells the Bluetooth state at once; an owner
// that does not answer is not a scanner, and is named.
class WatchCommand {
public:
    struct Mode {
        // Every message as one JSON line instead of the display.
        bool json = false;
        // Standard output is a terminal: the display redraws one screen.
        bool terminal = false;
        // Print the first publication (as a table, or as its JSON line) and
        // finish: 0 then, 1 when no scanner runs, when it leaves, or when
        // onceTimeout seconds pass first.
        bool once = false;
        double onceTimeout = 0.0;
    };

    WatchCommand(std::shared_ptr<platform::NotificationCenter> center, const ScannerPresence& presence,
                 ScannerStatusSource status, std::ostream& out, std::ostream& errors, Mode mode,
                 WatchDisplay::Environment environment = WatchDisplay::terminalEnvironment());
    ~WatchCommand();
    WatchCommand(const WatchCommand&) = delete;
    WatchCommand& operator=(const WatchCommand&) = delete;

    // With once, the status once finished; otherwise always none.
    std::optional<int> result() const { return result_; }

    // The session bus was lost (false) or is back (true): one event each.
    // While it is away no scanner is heard; once it is back, the watch
    // waits for one as at start.
    void sessionBusChanged(bool connected);

private:
    void handle(const ReceivedMessage& message);
    void show(const ReceivedMessage& message);
    void answer(const ReceivedMessage& message);
    void showEvent(const std::string& event);
    void presenceChanged(bool running);
    void readStatus();
    void statusChanged(const platform::Dictionary& changed);
    void printOnce(const ReceivedMessage& message);
    void finish(int status);

    ScannerStatusSource status_;
    std::ostream& out_;
    std::ostream& errors_;
    Mode mode_;
    WatchDisplay::Environment environment_;
    std::unique_ptr<WatchDisplay> display_;
    std::optional<int> result_;
    CompanionLink link_;
    std::shared_ptr<platform::Timer> timer_;
    platform::Registration statusChanges_;
    platform::Registration presence_;
};
