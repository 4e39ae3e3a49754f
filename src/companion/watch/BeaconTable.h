#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "message/BeaconRow.h"

class RssiHistory;

// Lays the beacons of a publication out as text; a missing member shows as "?".
// Ages are counted from each beacon's "scanTime" to now (both in seconds
// since 1970). Text that came over the bus is printed with its control
// characters escaped, so that a beacon's name cannot drive the terminal, and
// numbers are clipped to their column.
class BeaconTable {
public:
    BeaconTable() = delete;

    // A header line and one aligned line per row, none longer than width
    // columns. UUID, NAME and the RSSI sparkline (with a history) share what
    // the fixed columns leave; when even their narrowest forms do not fit,
    // whole columns go, the least telling first: AGE, ZONE, DIST, UUID,
    // MINOR, MAJOR, the sparkline. NAME and RSSI always stay. At most
    // maxLines lines: rows beyond them are counted in a last line instead.
    // With colourZones each zone is in its terminal colour (escape
    // sequences that take no column).
    static std::vector<std::string> tableLines(const std::vector<BeaconRow>& rows, double now, std::size_t width,
                                               const RssiHistory* history,
                                               std::size_t maxLines = std::numeric_limits<std::size_t>::max(),
                                               bool colourZones = false);
    // One self-describing line for logs and pipes.
    static std::string plainLine(const BeaconRow& row, double now);

private:
    // The row's zone, a code outside the zones clipped to its column.
    static std::string zoneName(const BeaconRow& row);
    static std::string zoneInColour(const BeaconRow& row, const std::string& cell);
    static std::string printable(const std::optional<std::string>& text, std::size_t maxCodePoints);
    // text cut to width code points (the last one a '~' when cut) and padded
    // with spaces to width, on the right or on the left.
    static std::string cell(const std::string& text, std::size_t width, bool alignRight);
    static std::string distanceText(const std::optional<double>& distance);
    static std::string ageText(const std::optional<double>& scanTime, double now);
    static std::string integerText(const std::optional<std::int64_t>& value);
};
