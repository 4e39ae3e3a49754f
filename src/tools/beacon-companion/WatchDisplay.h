#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "BeaconTable.h"
#include "RssiHistory.h"
#include "core/Clock.h"
#include "message/JsonDataType.h"

// What `beacon-companion watch` shows. On a terminal the whole screen is
// redrawn in place on the alternate screen (the latest publication with each
// beacon's RSSI sparkline, whether the scanner runs, the Bluetooth state and
// the most recent events, with ages that keep counting), fitted to the
// terminal's width; anywhere else each event is appended as a plain line, so
// that a log or a pipe reads well. The table is marked stale when no
// publication came for two periods.
class WatchDisplay {
public:
    // The scanner publishes every five seconds.
    static constexpr double kPublicationPeriod = 5.0;
    static constexpr double kStaleAfter = 2 * kPublicationPeriod;

    // What the display reads from its surroundings; tests give fixed ones.
    struct Environment {
        std::function<double()> wallClock;     // seconds since 1970
        std::function<std::size_t()> columns;  // the terminal's width
    };
    // The system clock, and the width of the terminal on standard output (80
    // when it does not tell).
    static Environment terminalEnvironment();

    WatchDisplay(std::ostream& out, bool terminal, Environment environment = terminalEnvironment());
    ~WatchDisplay();
    WatchDisplay(const WatchDisplay&) = delete;
    WatchDisplay& operator=(const WatchDisplay&) = delete;

    void showPublication(std::vector<BeaconRow> rows);
    void showBluetoothState(JsonDataType state);
    void showScannerPresence(bool running);
    void showEvent(const std::string& event);
    // Called every second: redraws a terminal so that the ages move on, and
    // says once when the table has become stale.
    void refresh();

    static std::string bluetoothStateName(const std::optional<JsonDataType>& state);

private:
    static constexpr std::size_t kEventsShown = 6;
    static constexpr std::size_t kFallbackScreenRows = 24;

    void redraw();
    std::size_t tableLinesThatFit() const;
    std::vector<std::string> screenLines() const;
    std::string statusLine() const;
    double secondsWithoutPublication() const;
    bool isStale() const;
    void writeLine(const std::string& text);
    static std::string clockTime(double secondsSince1970);
    static std::string fitted(const std::string& line, std::size_t columns);

    std::ostream& out_;
    bool terminal_;
    Environment environment_;
    platform::TimePoint startedAt_;
    std::optional<platform::TimePoint> lastPublicationAt_;
    bool staleReported_ = false;
    std::optional<bool> scannerRunning_;
    bool scannerSeen_ = false;
    std::optional<JsonDataType> bluetoothState_;
    std::vector<BeaconRow> rows_;
    RssiHistory history_;
    std::optional<double> publishedAt_;
    std::size_t publications_ = 0;
    std::deque<std::string> events_;
};
