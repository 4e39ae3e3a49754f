#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "message/JsonValue.h"

// One beacon dictionary as the companion shows it. Members that are missing
// or of the wrong kind stay empty and show as "?".
struct BeaconRow {
    std::optional<std::string> proximityUUID;
    std::optional<std::int64_t> major;
    std::optional<std::int64_t> minor;
    std::optional<std::int64_t> measuredPower;
    std::optional<std::string> name;
    std::optional<std::int64_t> rssi;
    std::optional<double> distance;
    std::optional<std::int64_t> proximity;
    std::optional<double> scanTime;
};

class RssiHistory;

// Reads the beacon dictionaries of a publication and lays them out as text.
// Ages are counted from each beacon's "scanTime" to now (both in seconds
// since 1970). Text that came over the bus is printed with its control
// characters escaped, so that a beacon's name cannot drive the terminal, and
// numbers are clipped to their column.
class BeaconTable {
public:
    BeaconTable() = delete;

    // A list of dictionaries, or a single one; elements that are not objects
    // are skipped.
    static std::vector<BeaconRow> rowsFromPayload(const JsonValue& payload);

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

    static std::string zoneName(const std::optional<std::int64_t>& proximity);

private:
    static BeaconRow rowFromDictionary(const JsonValue& dictionary);
    static std::optional<std::int64_t> integer(const JsonValue& dictionary, std::string_view key);
    static std::optional<double> number(const JsonValue& dictionary, std::string_view key);
    static std::optional<std::string> text(const JsonValue& dictionary, std::string_view key);
    static std::string zoneInColour(const BeaconRow& row, const std::string& cell);
    static std::string printable(const std::optional<std::string>& text, std::size_t maxCodePoints);
    // text cut to width code points (the last one a '~' when cut) and padded
    // with spaces to width, on the right or on the left.
    static std::string cell(const std::string& text, std::size_t width, bool alignRight);
    static std::string distanceText(const std::optional<double>& distance);
    static std::string ageText(const std::optional<double>& scanTime, double now);
    static std::string integerText(const std::optional<std::int64_t>& value);
};
