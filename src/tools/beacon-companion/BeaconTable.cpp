/*
 * Turns a decoded JSON payload into beacon rows and the rows into text, either as a table bounded
 * in height or as one line per beacon. Reading is lenient: a key that is absent or of the wrong
 * type leaves its field empty, and the field still gets a placeholder when printed. Both layouts
 * share the same cell helpers, which cut or mark each value before it is formatted.
 */
#include "BeaconTable.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "TerminalText.h"
#include "ble/TBBeacon.h"
#include "message/JsonKeys.h"

namespace {

// fmt treats a width as a minimum and never cuts, so cells are limited to these sizes beforehand.
// The format strings in tableLines repeat 5, 8, 9 and 7 as literals; change them together, in
// header and row alike.
constexpr std::size_t kUuidWidth = 36;
constexpr std::size_t kNameWidth = 16;
constexpr std::size_t kIntegerWidth = 5;
constexpr std::size_t kDistanceWidth = 8;
constexpr std::size_t kZoneWidth = 9;
constexpr std::size_t kAgeWidth = 7;
// Plain lines have no columns, but a name still has a sane length.
constexpr std::size_t kPlainTextWidth = 256;
constexpr const char* kMissing = "?";

}  // namespace

// Accepts one beacon object or an array of them. Array elements that are not objects are skipped,
// and any other payload gives no rows.
std::vector<BeaconRow> BeaconTable::rowsFromPayload(const JsonValue& payload)
{
    std::vector<BeaconRow> rows;
    if (payload.is_object()) {
        rows.push_back(rowFromDictionary(payload));
    } else if (payload.is_array()) {
        for (const auto& element : payload) {
            if (element.is_object()) {
                rows.push_back(rowFromDictionary(element));
            }
        }
    }
    return rows;
}

// No key is required: an empty object still makes a row, with every field unset.
BeaconRow BeaconTable::rowFromDictionary(const JsonValue& dictionary)
{
    BeaconRow row;
    row.proximityUUID = text(dictionary, json_key::kProximityUUID);
    row.major = integer(dictionary, json_key::kMajor);
    row.minor = integer(dictionary, json_key::kMinor);
    row.name = text(dictionary, json_key::kName);
    row.rssi = integer(dictionary, json_key::kRSSI);
    row.distance = number(dictionary, json_key::kDistance);
    row.proximity = integer(dictionary, json_key::kProximity);
    row.scanTime = number(dictionary, json_key::kScanTime);
    return row;
}

std::optional<std::int64_t> BeaconTable::integer(const JsonValue& dictionary, std::string_view key)
{
    auto it = dictionary.find(key);
    // A float is refused even when whole, so 5.0 counts as missing.
    if (it == dictionary.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        // Values above the signed 64-bit maximum are dropped, since the conversion would turn them
        // negative.
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    return it->get<std::int64_t>();
}

std::optional<double> BeaconTable::number(const JsonValue& dictionary, std::string_view key)
{
    auto it = dictionary.find(key);
    // Integers are accepted too: a distance sent as 2 reads as 2.0.
    if (it == dictionary.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

std::optional<std::string> BeaconTable::text(const JsonValue& dictionary, std::string_view key)
{
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

std::vector<std::string> BeaconTable::tableLines(const std::vector<BeaconRow>& rows, double now, std::size_t maxLines)
{
    // The header, the rows that fit, and a line saying how many did not.
    maxLines = std::max<std::size_t>(maxLines, 2);
    // All rows are shown if they fit under the header; otherwise two lines go to the header and
    // the closing count. Ten rows in 5 lines show 3 and "... and 7 more". The minimum of 2 above
    // keeps the subtraction from wrapping below zero.
    const std::size_t shown = rows.size() + 1 <= maxLines ? rows.size() : maxLines - 2;
    std::vector<std::string> lines;
    lines.push_back(fmt::format("{:<{}} {:>5} {:>5} {:<{}} {:>5} {:>8} {:<9} {:>7}", "UUID", kUuidWidth, "MAJOR",
                                "MINOR", "NAME", kNameWidth, "RSSI", "DIST(m)", "ZONE", "AGE(s)"));
    for (std::size_t i = 0; i < shown; ++i) {
        const auto& row = rows[i];
        lines.push_back(fmt::format("{:<{}} {:>5} {:>5} {:<{}} {:>5} {:>8} {:<9} {:>7}",
                                    printable(row.proximityUUID, kUuidWidth), kUuidWidth, integerText(row.major),
                                    integerText(row.minor), printable(row.name, kNameWidth), kNameWidth,
                                    integerText(row.rssi), distanceText(row.distance), zoneName(row.proximity),
                                    ageText(row.scanTime, now)));
    }
    if (shown < rows.size()) {
        lines.push_back(fmt::format("... and {} more", rows.size() - shown));
    }
    return lines;
}

// The numeric cells keep their column limits here, though nothing is padded; only the UUID and
// name get the wider limit.
std::string BeaconTable::plainLine(const BeaconRow& row, double now)
{
    return fmt::format("{} major={} minor={} name=\"{}\" rssi={} distance={} zone={} age={}s",
                       printable(row.proximityUUID, kPlainTextWidth), integerText(row.major), integerText(row.minor),
                       printable(row.name, kPlainTextWidth), integerText(row.rssi), distanceText(row.distance),
                       zoneName(row.proximity), ageText(row.scanTime, now));
}

std::string BeaconTable::zoneName(const std::optional<std::int64_t>& proximity)
{
    if (!proximity) {
        return kMissing;
    }
    if (const auto name = TBBeacon::proximityName(*proximity)) {
        return std::string(*name);
    }
    // A proximity value without a name is shown as its number, so it can be told from a missing
    // one.
    return TerminalText::integer(*proximity, kZoneWidth);
}

std::string BeaconTable::printable(const std::optional<std::string>& text, std::size_t maxCodePoints)
{
    if (!text) {
        return kMissing;
    }
    return TerminalText::escapedWithin(*text, maxCodePoints);
}

std::string BeaconTable::distanceText(const std::optional<double>& distance)
{
    if (!distance) {
        return kMissing;
    }
    // A negative distance prints as "-", apart from the "?" of an absent one.
    if (*distance < 0.0) {
        return "-";
    }
    return TerminalText::number(*distance, 2, kDistanceWidth);
}

std::string BeaconTable::ageText(const std::optional<double>& scanTime, double now)
{
    if (!scanTime) {
        return kMissing;
    }
    // Both times must come from the same clock, in seconds: now 100.0 and a scan at 97.5 give an
    // age of 2.5. A scan time ahead of now gives a negative age.
    return TerminalText::number(now - *scanTime, 1, kAgeWidth);
}

std::string BeaconTable::integerText(const std::optional<std::int64_t>& value)
{
    return value ? TerminalText::integer(*value, kIntegerWidth) : std::string(kMissing);
}
