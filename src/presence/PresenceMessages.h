#pragma once

#include <optional>
#include <string>

#include "message/BeaconRow.h"
#include "mqtt/MqttMessage.h"

// The topics and payloads of one room node, in the layout room-presence
// consumers read (Home Assistant's mqtt_room, ESPresense-companion):
//   <prefix>/devices/<id>/<room>          a report: id, name, distance, rssi, rssi@1m, zone
//   <prefix>/rooms/<room>/status          online / offline (retained; offline is the last will)
//   <prefix>/rooms/<room>/presence/<id>   home / not_home (retained), so that leaving is said
//                                         and not only read from silence
//   <discovery>/sensor/<node>/<object>/config   Home Assistant's discovery of a distance
//                                         sensor per beacon (retained), when asked for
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

    explicit PresenceMessages(Layout layout) : layout_(std::move(layout)) {}

    platform::MqttMessage report(const std::string& id, const BeaconRow& row) const;
    platform::MqttMessage presence(const std::string& id, bool home) const;
    // None without a discovery prefix.
    std::optional<platform::MqttMessage> discovery(const std::string& id, const BeaconRow& row) const;
    platform::MqttMessage status(bool online) const;

    // A room name from a host name: lower case, and '_' for whatever is not
    // a letter, digit, '-' or '_', so that it is one plain topic level.
    static std::string roomFromHostName(const std::string& hostName);
    // Why text cannot be a room (one topic level), or none when it can.
    static std::optional<std::string> roomProblem(const std::string& room);
    // Why text cannot be a topic prefix, or none when it can.
    static std::optional<std::string> prefixProblem(const std::string& prefix);

private:
    std::string nodeId() const;

    Layout layout_;
};
