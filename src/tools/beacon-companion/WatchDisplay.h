#pragma once

#include <cstddef>
#include <deque>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "BeaconTable.h"
#include "message/JsonDataType.h"

// What `beacon-companion watch` shows. On a terminal the whole screen is
// redrawn in place (the latest publication, the Bluetooth state and the most
// recent events, with ages that keep counting); anywhere else each event is
// appended as a plain line, so that a log or a pipe reads well.
class WatchDisplay {
public:
    WatchDisplay(std::ostream& out, bool terminal);

    void showPublication(std::vector<BeaconRow> rows);
    void showBluetoothState(JsonDataType state);
    void showEvent(const std::string& event);
    // Redraws a terminal screen so that the ages move on; a no-op otherwise.
    void refresh();

    static std::string bluetoothStateName(const std::optional<JsonDataType>& state);

private:
    static constexpr std::size_t kEventsShown = 6;
    static constexpr std::size_t kFallbackScreenRows = 24;

    void redraw();
    std::size_t tableLinesThatFit() const;
    void writeLine(const std::string& text);
    static double wallClockNow();
    static std::string clockTime(double secondsSince1970);

    std::ostream& out_;
    bool terminal_;
    std::optional<JsonDataType> bluetoothState_;
    std::vector<BeaconRow> rows_;
    std::optional<double> publishedAt_;
    std::size_t publications_ = 0;
    std::deque<std::string> events_;
};
