#include "presence/PresenceMessages.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include <fmt/format.h>

#include "message/JsonText.h"

namespace {

// Consumers compare distances to a centimetre at best; more digits only
// make every report look like a change to a recorder.
double centimetres(double metres)
{
    return std::round(metres * 100.0) / 100.0;
}

std::string slug(const std::string& text)
{
    std::string result = text;
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
        return std::isalnum(c) != 0 ? static_cast<char>(std::tolower(c)) : '_';
    });
    return result;
}

bool hasWildcard(const std::string& text)
{
    return text.find_first_of("+#") != std::string::npos;
}

}  // namespace

platform::MqttMessage PresenceMessages::report(const std::string& id, const BeaconRow& row) const
{
    JsonValue payload = JsonValue::object();
    payload["id"] = id;
    payload["name"] = row.name.value_or(id);
    payload["distance"] = centimetres(row.distance.value_or(0.0));
    if (row.rssi) {
        payload["rssi"] = *row.rssi;
    }
    if (row.measuredPower) {
        payload["rssi@1m"] = *row.measuredPower;
    }
    payload["zone"] = row.zone();
    return {layout_.prefix + "/devices/" + id + "/" + layout_.room, JsonText::compact(payload), false};
}

platform::MqttMessage PresenceMessages::presence(const std::string& id, bool home) const
{
    return {layout_.prefix + "/rooms/" + layout_.room + "/presence/" + id, home ? "home" : "not_home", true};
}

std::optional<platform::MqttMessage> PresenceMessages::discovery(const std::string& id, const BeaconRow& row) const
{
    if (layout_.discoveryPrefix.empty()) {
        return std::nullopt;
    }
    const std::string object = slug(id);
    JsonValue payload = JsonValue::object();
    payload["name"] = fmt::format("{} distance", row.name.value_or(id));
    payload["unique_id"] = nodeId() + "_" + object;
    payload["state_topic"] = report(id, row).topic;
    payload["value_template"] = "{{ value_json.distance }}";
    payload["json_attributes_topic"] = payload["state_topic"];
    payload["unit_of_measurement"] = "m";
    payload["device_class"] = "distance";
    payload["state_class"] = "measurement";
    payload["expire_after"] = static_cast<std::int64_t>(std::ceil(layout_.expireAfter));
    payload["availability_topic"] = status(true).topic;
    payload["device"] = {{"identifiers", JsonValue::array({nodeId()})},
                         {"name", "beacon-scanner " + layout_.room},
                         {"model", "beacon-scanner"}};
    return platform::MqttMessage{layout_.discoveryPrefix + "/sensor/" + nodeId() + "/" + object + "/config",
                                 JsonText::compact(payload), true};
}

platform::MqttMessage PresenceMessages::status(bool online) const
{
    return {layout_.prefix + "/rooms/" + layout_.room + "/status", online ? "online" : "offline", true};
}

std::string PresenceMessages::nodeId() const
{
    return "beacon_scanner_" + slug(layout_.room);
}

std::string PresenceMessages::roomFromHostName(const std::string& hostName)
{
    std::string room = hostName.substr(0, hostName.find('.'));
    std::transform(room.begin(), room.end(), room.begin(), [](unsigned char c) {
        return std::isalnum(c) != 0 || c == '-' || c == '_' ? static_cast<char>(std::tolower(c)) : '_';
    });
    return room.empty() ? "room" : room;
}

std::optional<std::string> PresenceMessages::roomProblem(const std::string& room)
{
    if (room.empty() || room.find('/') != std::string::npos || hasWildcard(room)) {
        return std::string("a room is one topic level: not empty, without '/', '+' or '#'");
    }
    return std::nullopt;
}

std::optional<std::string> PresenceMessages::prefixProblem(const std::string& prefix)
{
    if (prefix.empty() || prefix.front() == '/' || prefix.back() == '/' || hasWildcard(prefix)) {
        return std::string("a topic prefix is not empty, neither starts nor ends with '/', and holds no '+' or '#'");
    }
    return std::nullopt;
}
