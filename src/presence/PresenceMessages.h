#pragma once

#include <optional>
#include <string>

#include <variant>
#include <vector>

#include "mqtt/MqttMessage.h"
#include "presence/RoomPresence.h"

// The topics and payloads of one room node, in the layout room-presence
// consumers read (Home Assistant's mqtt_room, ESPresense-companion):
//   <prefix>/devices/<id>/<room>          a report: id, name, distance (filtered), raw (this
//                                         report's alone), rssi, rssi@1m, zone
//   <prefix>/rooms/<room>/status          online / offline (retained; offline is the last will)
//   <prefix>/rooms/<room>/presence/<id>   home / not_home (retained), so that leaving is said
//                                         and not only read from silence
//   <discovery>/sensor/<node>/<object>/config   Home Assistant's discovery of a distance
//                                         sensor per beacon (retained), when asked for
//   <prefix>/settings/<id>/config         read: {"name": …, "rssi@1m": …} renames and
//                                         recalibrates a beacon (retained, ESPresense's)
class PresenceMessages {
public:
    struct Layout {
        std::string prefix = "espresense";
        std::string room;
        // Empty: no discovery messages.
        std::string discoveryPrefix;
        // How long a sensor keeps its value without a report.
        double expireAfter = 120.0;
    };

    // The room is used slugged, alike in topics and discovery.
    explicit PresenceMessages(Layout layout);

    platform::MqttMessage report(const std::string& id, const RoomPresence::Reading& reading) const;
    platform::MqttMessage presence(const std::string& id, bool home) const;
    // None without a discovery prefix.
    std::optional<platform::MqttMessage> discovery(const std::string& id, const BeaconRow& row) const;
    // Empty retained messages that take back every retained topic of the beacon.
    std::vector<platform::MqttMessage> cleared(const std::string& id) const;
    platform::MqttMessage status(bool online) const;

    // The topic filters of the node's own retained topics from earlier runs,
    // and of the beacons' settings.
    std::string presenceFilter() const;
    std::optional<std::string> discoveryFilter() const;
    std::string settingsFilter() const;
    // The beacon a topic of those filters (or a discovery message's state
    // topic) is about; none when it is not one of them.
    std::optional<std::string> beaconOf(const platform::MqttMessage& message) const;
    std::optional<std::string> beaconOfSettings(const std::string& topic) const;
    // A settings message's calibration, or why it is refused. An empty
    // message (the retained settings deleted) takes them back.
    static std::variant<RoomPresence::Calibration, std::string> calibration(const std::string& payload);

    // A room name as room-presence nodes write it in topics: letters and
    // digits in lower case, one '_' for each run of spaces, '-' and '_',
    // nothing else kept.
    static std::string slug(const std::string& name);
    // The room named after the host: its first label, slugged.
    static std::string roomFromHostName(const std::string& hostName);
    // Why a room name gives no topic level, or none when it does.
    static std::optional<std::string> roomProblem(const std::string& room);
    // Why text cannot be a topic prefix, or none when it can.
    static std::optional<std::string> prefixProblem(const std::string& prefix);

private:
    std::string nodeId() const;
    std::string discoveryTopic(const std::string& id) const;

    Layout layout_;
};
