#pragma once

#include <string_view>

// The member names of the JSON messages, for whoever writes or reads them.
namespace json_key {

// The envelope: the kind's type string, and its code (or, for beacon
// information, the payload's own JSON text).
inline constexpr std::string_view kJsonType = "json_type";
inline constexpr std::string_view kJsonData = "json_data";

// The ten members of a beacon dictionary, in the order they are written.
inline constexpr std::string_view kProximityUUID = "proximityUUID";
inline constexpr std::string_view kMajor = "major";
inline constexpr std::string_view kMinor = "minor";
inline constexpr std::string_view kMeasuredPower = "measuredPower";
inline constexpr std::string_view kName = "name";
inline constexpr std::string_view kRSSI = "RSSI";
inline constexpr std::string_view kDistance = "distance";
inline constexpr std::string_view kProximity = "proximity";
inline constexpr std::string_view kScanTime = "scanTime";
inline constexpr std::string_view kLastQueryTime = "lastQueryTime";

}  // namespace json_key
