#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "companion/CompanionLink.h"
#include "companion/ScannerPresence.h"
#include "core/Registration.h"
#include "mqtt/MqttClient.h"
#include "notify/NotificationCenter.h"
#include "presence/PresenceMessages.h"
#include "presence/RoomPresence.h"

// Makes this machine a room-presence node. Every publication of the
// scanner goes through RoomPresence, and what it decides (a beacon arrived,
// moved, left) goes to the broker in the layout of PresenceMessages. The
// scanner's handshakes are answered as `watch` answers them, so the scanner
// runs for as long as the bridge does; a scanner that comes and goes is
// waited for, and so is a broker. Going away, the bridge says every beacon
// it reported present has left, so nothing retained still says `home`.
// What an earlier run of the same room left retained is read once at the
// start and forgotten like a beacon not heard since; the beacons' settings
// (name, measured power) are followed for as long as the bridge runs.
class MqttBridge {
public:
    struct Setup {
        PresenceMessages::Layout layout;
        RoomPresence::Policy policy;
        // Its will and online messages are set from the layout.
        platform::MqttClient::Settings client;
    };

    MqttBridge(std::shared_ptr<platform::NotificationCenter> center, const ScannerPresence& presence,
                      Setup setup, std::ostream& errors, RoomPresence::WallClock wallClock);
    ~MqttBridge();
    MqttBridge(const MqttBridge&) = delete;
    MqttBridge& operator=(const MqttBridge&) = delete;

    // 2 once the broker refused the settings; otherwise none.
    std::optional<int> result() const { return result_; }

    // The session bus was lost (false) or is back (true): one line each.
    // The broker connection and the beacons' presence carry on meanwhile.
    void sessionBusChanged(bool connected);

private:
    static platform::MqttClient::Settings withAvailability(platform::MqttClient::Settings client,
                                                           const PresenceMessages& messages);
    void handle(const ReceivedMessage& message);
    void received(const platform::MqttMessage& message);
    void configure(const std::string& id, const std::string& payload);
    void changed(RoomPresence::Change change, const std::string& id, const RoomPresence::Reading& reading);
    void note(const std::string& line);
    void warn(const std::string& line);
    void fail(const std::string& reason);

    PresenceMessages messages_;
    std::ostream& errors_;
    std::optional<int> result_;
    std::set<std::string> announced_;
    platform::MqttClient client_;
    RoomPresence presence_;
    CompanionLink link_;
    platform::Registration scanner_;
};
