/*
 * Turns received beacon dictionaries into rows and derives ids and zone names from them.
 * rowsFromPayload hands each object to rowFromDictionary, whose typed readers give none for a
 * member that is absent or of the wrong kind, so one bad member does not lose the row. Ranges and
 * the UUID's form are checked later, in id(). Distance and zone figures come from TBBeacon.
 */
#include "message/BeaconRow.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "ble/TBBeacon.h"
#include "message/JsonKeys.h"

namespace {

constexpr std::size_t kUuidLength = 36;
constexpr std::int64_t kMaxField = 65535;

// The length fits 32 hex digits and 4 hyphens. Characters are taken as unsigned char because
// isxdigit is undefined for negative values.
bool isUuidText(const std::string& text)
{
    return text.size() == kUuidLength && std::all_of(text.begin(), text.end(), [](unsigned char c) {
               return std::isxdigit(c) != 0 || c == '-';
           });
}

bool isField(const std::optional<std::int64_t>& value)
{
    return value && *value >= 0 && *value <= kMaxField;
}

std::string lowerCase(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// is_number_integer holds for unsigned values too, so the unsigned case is split off and checked
// first: 9223372036854775808 gives none instead of wrapping to a negative number. A float such as
// 5.0 also gives none.
std::optional<std::int64_t> integer(const JsonValue& dictionary, std::string_view key)
{
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_number_integer()) {
        return std::nullopt;
    }
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return std::nullopt;
        }
        return static_cast<std::int64_t>(value);
    }
    return it->get<std::int64_t>();
}

// Integers are accepted as well, so a distance written as 2 reads as 2.0.
std::optional<double> number(const JsonValue& dictionary, std::string_view key)
{
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_number()) {
        return std::nullopt;
    }
    return it->get<double>();
}

std::optional<std::string> text(const JsonValue& dictionary, std::string_view key)
{
    auto it = dictionary.find(key);
    if (it == dictionary.end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

BeaconRow rowFromDictionary(const JsonValue& dictionary)
{
    BeaconRow row;
    row.proximityUUID = text(dictionary, json_key::kProximityUUID);
    row.major = integer(dictionary, json_key::kMajor);
    row.minor = integer(dictionary, json_key::kMinor);
    row.measuredPower = integer(dictionary, json_key::kMeasuredPower);
    row.name = text(dictionary, json_key::kName);
    row.rssi = integer(dictionary, json_key::kRSSI);
    row.distance = number(dictionary, json_key::kDistance);
    row.proximity = integer(dictionary, json_key::kProximity);
    row.scanTime = number(dictionary, json_key::kScanTime);
    return row;
}

}  // namespace

std::vector<BeaconRow> BeaconRow::rowsFromPayload(const JsonValue& payload)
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

// The checks run before the dereferences below, which rely on them. Lower case gives a UUID the
// same id however its letters were written.
std::optional<std::string> BeaconRow::id() const
{
    if (!proximityUUID || !isUuidText(*proximityUUID) || !isField(major) || !isField(minor)) {
        return std::nullopt;
    }
    return fmt::format("iBeacon:{}-{}-{}", lowerCase(*proximityUUID), *major, *minor);
}

double BeaconRow::distanceForSignal(double rssi, std::int64_t measuredPower)
{
    return TBBeacon::distanceForSignal(rssi, static_cast<std::int32_t>(measuredPower));
}

std::int64_t BeaconRow::proximityForDistance(double distance)
{
    return TBBeacon::proximityForDistance(distance);
}

std::string BeaconRow::zone() const
{
    if (!proximity) {
        return "?";
    }
    // A code that TBBeacon has no name for falls through and is printed as its digits.
    if (const auto name = TBBeacon::proximityName(*proximity)) {
        return std::string(*name);
    }
    return fmt::format("{}", *proximity);
}
