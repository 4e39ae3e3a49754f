#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "companion/watch/BeaconTable.h"
#include "companion/watch/RssiHistory.h"
#include "contract/BluetoothState.h"
#include "contract/ScannerContract.h"
#include "core/Clock.h"
#include "message/JsonDataType.h"

// What `beacon-companion watch` shows. On a terminal the whole screen is
// redrawn in place on the alternate screen (whether the scanner runs, the
// Bluetooth state, the latest publication with each beacon's RSSI sparkline
// and the most recent events, with ages that keep counting), fitted to the
// terminal's width and height; anywhere else each event is appended as a
// plain line, so that a log or a pipe reads well. The line under the header
// says what is wrong, if anything: no scanner, another process on its name,
// Bluetooth off or unsupported, or no publication for two periods.
class WatchDisplay {
public:
    static constexpr double kStaleAfter = 2 * contract::kPublicationPeriod;

    // What the display reads from its surroundings; tests give fixed ones.
    struct Environment {
        std::function<double()> wallClock;     // seconds since 1970
        std::function<std::size_t()> columns;  // the terminal's width
        std::function<std::size_t()> rows;     // the terminal's height
        bool colour = false;                   // zones in colour on a terminal
    };
    // The system clock, the size of the terminal on standard output (80x24
    // when it does not tell), and colour unless NO_COLOR is set.
    static Environment terminalEnvironment();

    WatchDisplay(std::ostream& out, bool terminal, Environment environment = terminalEnvironment());
    ~WatchDisplay();
    WatchDisplay(const WatchDisplay&) = delete;
    WatchDisplay& operator=(const WatchDisplay&) = delete;

    void showPublication(std::vector<BeaconRow> rows);
    void showBluetoothState(JsonDataType state);
    // A state by its name in the scanner's status object ("on", "off",
    // "unsupported", "unauthorized", "resetting", "unknown").
    void showBluetoothState(const std::string& state);
    // Whether the scanner's bus name has an owner. When it leaves, what it
    // said about Bluetooth is forgotten.
    void showScannerPresence(bool running);
    // The name's owner is not a scanner: the text says who it is.
    void showSquatter(const std::string& text);
    void showEvent(const std::string& event);
    // Called every second: redraws a terminal so that the ages move on, and
    // says once when the table has become stale.
    void refresh();

    static std::string bluetoothStateName(const std::optional<JsonDataType>& state);

private:
    static constexpr std::size_t kEventsKept = 6;

    void redraw();
    std::vector<std::string> screenLines() const;
    std::string headerLine(std::size_t columns) const;
    std::string statusLine() const;
    std::string bluetoothLine() const;
    double secondsWithoutPublication() const;
    bool isStale() const;
    bool bluetoothIs(contract::BluetoothState state) const;
    void writeLine(const std::string& text);
    static std::string fitted(const std::string& line, std::size_t columns);

    std::ostream& out_;
    bool terminal_;
    Environment environment_;
    platform::TimePoint startedAt_;
    std::optional<platform::TimePoint> lastPublicationAt_;
    bool staleReported_ = false;
    std::optional<bool> scannerRunning_;
    bool scannerSeen_ = false;
    std::optional<std::string> squatter_;
    std::optional<std::string> bluetoothState_;
    std::vector<BeaconRow> rows_;
    // The last publication came while Bluetooth was unsupported: the scanner
    // publishes the last list it heard, which is no longer current.
    bool rowsNotCurrent_ = false;
    RssiHistory history_;
    std::optional<double> publishedAt_;
    std::size_t publications_ = 0;
    std::deque<std::string> events_;
};
