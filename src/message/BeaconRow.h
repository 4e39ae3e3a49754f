#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "message/JsonValue.h"

// One beacon dictionary of a publication as a reader sees it. Members that
// are missing or of the wrong kind stay empty.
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

    // A list of dictionaries, or a single one; elements that are not objects
    // are skipped.
    static std::vector<BeaconRow> rowsFromPayload(const JsonValue& payload);

    // iBeacon:<uuid in lower case>-<major>-<minor>, the beacon's id wherever
    // it is tracked; none when the identity is missing or malformed, so that
    // such a row can be shown but not told from another.
    std::optional<std::string> id() const;
    // The scanner's own estimate: metres from a signal strength and the
    // measured power at one metre; -1.0 (no estimate) for an RSSI of 0.
    static double distanceForSignal(double rssi, std::int64_t measuredPower);
    // The zone code a distance in metres falls in, as the scanner gives it.
    static std::int64_t proximityForDistance(double distance);

    // "Unknown", "Immediate", "Near" or "Far"; the code itself for one
    // outside the zones, "?" for none.
    std::string zone() const;
};
