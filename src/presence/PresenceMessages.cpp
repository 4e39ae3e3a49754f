/*
 * Turns beacon readings into MQTT messages and reads the node's own messages and beacon settings
 * back. The topics used for matching presence and reports come from the same functions that write
 * them, called with "+" as the id, so both sides stay in step. The layout is settled in the
 * constructor and only read afterwards, so the methods need no order of calls.
 */
#include "presence/PresenceMessages.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include "message/JsonText.h"

namespace {

// Consumers compare distances to a centimetre at best; more digits only
// make every report look like a change to a recorder.
double centimetres(double metres)
{
    return std::round(metres * 100.0) / 100.0;
}

// Home Assistant's object ids: every character but letters and digits as '_'.
std::string objectId(const std::string& text)
{
    std::string result = text;
    // The parameter is unsigned because isalnum and tolower are undefined for negative values.
    // Runs are not merged as in slug: "AA::1" becomes "aa__1".
    std::transform(result.begin(), result.end(), result.begin(), [](unsigned char c) {
        return std::isalnum(c) != 0 ? static_cast<char>(std::tolower(c)) : '_';
    });
    return result;
}

bool hasWildcard(const std::string& text)
{
    return text.find_first_of("+#") != std::string::npos;
}

constexpr std::size_t kMaxSettingsBytes = 1024;
constexpr std::size_t kMaxNameBytes = 64;

// The level a topic has where the filter has its one '+'.
std::optional<std::string> levelAtWildcard(const std::string& topic, const std::string& filter)
{
    // The filter must hold a '+': head is the text before it, tail the text after it. For
    // "p/settings/+/config" the topic "p/settings/b1/config" gives "b1".
    const auto plus = filter.find('+');
    const std::string head = filter.substr(0, plus);
    const std::string tail = filter.substr(plus + 1);
    // The topic must be longer than head and tail together, which rules out an empty level and a
    // head and tail that overlap.
    if (topic.size() <= head.size() + tail.size() || !topic.starts_with(head) || !topic.ends_with(tail)) {
        return std::nullopt;
    }
    std::string level = topic.substr(head.size(), topic.size() - head.size() - tail.size());
    if (level.find('/') != std::string::npos) {
        return std::nullopt;
    }
    return level;
}

// What the scanner publishes for a beacon that sent no name.
constexpr std::string_view kScannerNoName = "unknow";

// A beacon without a name of its own goes by its id.
std::string nameOf(const std::string& id, const BeaconRow& row)
{
    return row.name && !row.name->empty() && *row.name != kScannerNoName ? *row.name : id;
}

}  // namespace

PresenceMessages::PresenceMessages(Layout layout) : layout_(std::move(layout))
{
    // Done once here, so topics and discovery texts carry the same room name. slug leaves its own
    // output unchanged, so nodeId may apply it again.
    layout_.room = slug(layout_.room);
}

platform::MqttMessage PresenceMessages::report(const std::string& id, const RoomPresence::Reading& reading) const
{
    const BeaconRow& row = reading.row;
    JsonValue payload = JsonValue::object();
    payload["id"] = id;
    payload["name"] = nameOf(id, row);
    payload["distance"] = centimetres(row.distance.value_or(0.0));
    payload["raw"] = centimetres(reading.raw);
    if (row.rssi) {
        payload["rssi"] = *row.rssi;
    }
    if (row.measuredPower) {
        payload["rssi@1m"] = *row.measuredPower;
    }
    payload["zone"] = row.zone();
    // Not retained: a stored report would reach a later subscriber as if the beacon had just been
    // heard.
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
    JsonValue payload = JsonValue::object();
    payload["name"] = fmt::format("{} distance", nameOf(id, row));
    payload["unique_id"] = nodeId() + "_" + objectId(id);
    // Only the topic of this report is used, so the raw distance of 0 goes nowhere. The topic
    // holds the id unaltered, which beaconOf depends on.
    payload["state_topic"] = report(id, {row, 0.0}).topic;
    payload["value_template"] = "{{ value_json.distance }}";
    payload["json_attributes_topic"] = payload["state_topic"];
    payload["unit_of_measurement"] = "m";
    payload["device_class"] = "distance";
    payload["state_class"] = "measurement";
    // Rounded up to whole seconds, so 120.5 gives 121 and a value does not expire before the set
    // time.
    payload["expire_after"] = static_cast<std::int64_t>(std::ceil(layout_.expireAfter));
    payload["availability_topic"] = status(true).topic;
    payload["device"] = {{"identifiers", JsonValue::array({nodeId()})},
                         {"name", "beacon-scanner " + layout_.room},
                         {"model", "beacon-scanner"}};
    return platform::MqttMessage{discoveryTopic(id), JsonText::compact(payload), true};
}

std::vector<platform::MqttMessage> PresenceMessages::cleared(const std::string& id) const
{
    // An empty retained payload makes the broker drop what it holds for the topic. The flag given
    // to presence does not matter, as only the topic is taken.
    std::vector<platform::MqttMessage> messages{{presence(id, false).topic, "", true}};
    if (!layout_.discoveryPrefix.empty()) {
        messages.push_back({discoveryTopic(id), "", true});
    }
    return messages;
}

std::string PresenceMessages::presenceFilter() const
{
    return presence("+", false).topic;
}

std::optional<std::string> PresenceMessages::discoveryFilter() const
{
    if (layout_.discoveryPrefix.empty()) {
        return std::nullopt;
    }
    return layout_.discoveryPrefix + "/sensor/" + nodeId() + "/+/config";
}

std::string PresenceMessages::settingsFilter() const
{
    return layout_.prefix + "/settings/+/config";
}

std::optional<std::string> PresenceMessages::beaconOf(const platform::MqttMessage& message) const
{
    if (auto id = levelAtWildcard(message.topic, presenceFilter())) {
        return id;
    }
    const auto discovery = discoveryFilter();
    // The id in a discovery topic went through objectId and cannot be turned back, so this match
    // only tells that the topic is one of this node's. The id itself is read from the state topic
    // in the payload.
    if (!discovery || !levelAtWildcard(message.topic, *discovery)) {
        return std::nullopt;
    }
    const auto parsed = JsonText::parse(message.payload);
    const auto* config = std::get_if<JsonValue>(&parsed);
    if (config == nullptr || !config->is_object() || !config->contains("state_topic") ||
        !(*config)["state_topic"].is_string()) {
        return std::nullopt;
    }
    // Matched against this node's own prefix and room, so a state topic of another room gives
    // none.
    return levelAtWildcard((*config)["state_topic"].get<std::string>(), report("+", {}).topic);
}

std::optional<std::string> PresenceMessages::beaconOfSettings(const std::string& topic) const
{
    return levelAtWildcard(topic, settingsFilter());
}

std::variant<RoomPresence::Calibration, std::string> PresenceMessages::calibration(const std::string& payload)
{
    if (payload.empty()) {
        // Neither field is set, which RoomPresence::calibrate takes as the order to drop what it
        // holds for the beacon.
        return RoomPresence::Calibration{};
    }
    if (payload.size() > kMaxSettingsBytes) {
        return fmt::format("{} bytes, more than {}", payload.size(), kMaxSettingsBytes);
    }
    const auto parsed = JsonText::parse(payload);
    if (const auto* why = std::get_if<std::string>(&parsed)) {
        return "not JSON: " + *why;
    }
    const auto& settings = std::get<JsonValue>(parsed);
    if (!settings.is_object()) {
        return std::string("not a JSON object");
    }
    // Other keys are ignored, and one bad value refuses the whole message, a good name included.
    RoomPresence::Calibration calibration;
    if (const auto name = settings.find("name"); name != settings.end()) {
        if (!name->is_string() || name->get<std::string>().empty() || name->get<std::string>().size() > kMaxNameBytes) {
            return fmt::format("\"name\" is not a text of 1 to {} bytes", kMaxNameBytes);
        }
        calibration.name = name->get<std::string>();
    }
    if (const auto power = settings.find("rssi@1m"); power != settings.end()) {
        // Values held as unsigned are refused before the conversion to a signed type, where a huge
        // one could turn negative and seem in range.
        const bool inRange = power->is_number_integer() && !power->is_number_unsigned() &&
                             power->get<std::int64_t>() >= -127 && power->get<std::int64_t>() <= -1;
        if (!inRange) {
            return std::string("\"rssi@1m\" is not a whole number of dBm from -127 to -1");
        }
        calibration.measuredPower = power->get<std::int64_t>();
    }
    return calibration;
}

std::string PresenceMessages::discoveryTopic(const std::string& id) const
{
    return layout_.discoveryPrefix + "/sensor/" + nodeId() + "/" + objectId(id) + "/config";
}

platform::MqttMessage PresenceMessages::status(bool online) const
{
    return {layout_.prefix + "/rooms/" + layout_.room + "/status", online ? "online" : "offline", true};
}

std::string PresenceMessages::nodeId() const
{
    return "beacon_scanner_" + slug(layout_.room);
}

// " Living - Room!" becomes "living_room": the leading space is dropped while the result is empty,
// the space, dash and space give one '_', and the '!' vanishes without one. A '_' left at the end
// is cut, so a name without letters or digits gives an empty result.
std::string PresenceMessages::slug(const std::string& name)
{
    std::string result;
    for (const unsigned char c : name) {
        if (std::isalnum(c) != 0) {
            result += static_cast<char>(std::tolower(c));
        } else if ((c == ' ' || c == '-' || c == '_') && !result.empty() && result.back() != '_') {
            result += '_';
        }
    }
    if (!result.empty() && result.back() == '_') {
        result.pop_back();
    }
    return result;
}

std::string PresenceMessages::roomFromHostName(const std::string& hostName)
{
    // Without a dot, find gives npos and the whole name is used. "Pi-Kitchen.local" gives
    // "pi_kitchen".
    const std::string room = slug(hostName.substr(0, hostName.find('.')));
    return room.empty() ? "room" : room;
}

std::optional<std::string> PresenceMessages::roomProblem(const std::string& room)
{
    if (slug(room).empty()) {
        return std::string("a room name needs a letter or a digit");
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
