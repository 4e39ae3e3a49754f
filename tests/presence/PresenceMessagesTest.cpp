/*
 * Pins the MQTT topics, payloads and retain flags made for beacons seen from one room, and the way
 * back from received messages to beacon ids and settings. A layout supplies the prefix, the room
 * and an optional discovery prefix, from which the messages and the subscription filters are
 * built. JSON payloads are parsed before they are compared, so the tests look at values and not at
 * text. Topic builders, filters and the functions that recognise a topic must agree on its form,
 * so they have to change together.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "message/JsonText.h"
#include "presence/PresenceMessages.h"

namespace {

// Report and presence topics carry this id unchanged. The discovery topic carries it in lower case
// with ":" and "-" turned into "_", so the original cannot be read back from that topic.
constexpr const char* kId = "iBeacon:e2c56db5-dffb-48d2-b060-d0f5a71096e0-1-2";

// The quotes in the name test JSON escaping, and both distances have more decimals than a report
// keeps: 1.23456 is sent as 1.23 and 1.4567 as 1.46.
RoomPresence::Reading lobby()
{
    BeaconRow row;
    row.name = "Lobby \"east\"";
    row.rssi = -61;
    row.measuredPower = -59;
    row.distance = 1.23456;
    row.proximity = 2;
    return {row, 1.4567};
}

JsonValue parsed(const std::string& text)
{
    // If parsing yields anything but a value, std::get throws and the calling test fails.
    return std::get<JsonValue>(JsonText::parse(text));
}

// An empty discovery prefix turns discovery off, so neither a discovery message nor a discovery
// filter exists.
PresenceMessages::Layout layout(const char* discovery = "")
{
    return {"espresense", "Living Room", discovery, 120.0};
}

TEST(PresenceMessages, TopicsPayloadsAndRetainFlagsOfANode)
{
    const PresenceMessages messages(layout());
    const auto report = messages.report(kId, lobby());
    const auto home = messages.presence(kId, true);
    const auto away = messages.presence(kId, false);
    const auto online = messages.status(true);
    const auto offline = messages.status(false);
    struct Row {
        // A reference, so the messages have to be named locals that outlive the loop; the topics
        // are built in place and are therefore held by value.
        const platform::MqttMessage& message;
        std::string topic;
        bool retain;
    };
    for (const auto& [message, topic, retain] : {
             Row{report, std::string("espresense/devices/") + kId + "/living_room", false},
             Row{home, std::string("espresense/rooms/living_room/presence/") + kId, true},
             Row{away, std::string("espresense/rooms/living_room/presence/") + kId, true},
             Row{online, "espresense/rooms/living_room/status", true},
             Row{offline, "espresense/rooms/living_room/status", true},
         }) {
        EXPECT_EQ(message.topic, topic);
        EXPECT_EQ(message.retain, retain) << topic;
    }
    EXPECT_EQ(home.payload, "home");
    EXPECT_EQ(away.payload, "not_home");
    EXPECT_EQ(online.payload, "online");
    EXPECT_EQ(offline.payload, "offline");
    // "distance" comes from the row and "raw" from the reading's second member.
    EXPECT_EQ(parsed(report.payload), (JsonValue{{"id", kId},
                                                  {"name", "Lobby \"east\""},
                                                  {"distance", 1.23},
                                                  {"raw", 1.46},
                                                  {"rssi", -61},
                                                  {"rssi@1m", -59},
                                                  {"zone", "Near"}}));
    EXPECT_FALSE(messages.discovery(kId, lobby().row).has_value()) << "only when asked for";
}

TEST(PresenceMessages, ReportOfASparseRowNamesTheBeaconByItsId)
{
    const auto report = parsed(PresenceMessages(layout()).report(kId, {}).payload);
    // Missing signal values leave out the keys "rssi" and "rssi@1m" altogether, while both
    // distances are still sent as 0.0 and the zone as "?".
    EXPECT_EQ(report, (JsonValue{{"id", kId}, {"name", kId}, {"distance", 0.0}, {"raw", 0.0}, {"zone", "?"}}));
    // The placeholder is matched in exactly this spelling and counts as no name, just like an
    // empty one.
    for (const char* none : {"", "unknow"}) {
        RoomPresence::Reading unnamed;
        unnamed.row.name = none;
        EXPECT_EQ(parsed(PresenceMessages(layout()).report(kId, unnamed).payload).at("name"), kId) << none;
        EXPECT_EQ(parsed(PresenceMessages(layout("homeassistant")).discovery(kId, unnamed.row)->payload).at("name"),
                  std::string(kId) + " distance");
    }
    RoomPresence::Reading outOfRange;
    outOfRange.row.proximity = 1234567890;
    EXPECT_EQ(parsed(PresenceMessages(layout()).report(kId, outOfRange).payload).at("zone"), "1234567890")
        << "a code outside the zones goes as it came, not cut to a screen's column";
}

TEST(PresenceMessages, DiscoveryDescribesADistanceSensorReadingTheReports)
{
    const PresenceMessages messages(layout("homeassistant"));
    const auto discovery = messages.discovery(kId, lobby().row);
    ASSERT_TRUE(discovery.has_value());
    EXPECT_EQ(discovery->topic, "homeassistant/sensor/beacon_scanner_living_room/"
                                "ibeacon_e2c56db5_dffb_48d2_b060_d0f5a71096e0_1_2/config");
    EXPECT_TRUE(discovery->retain);
    const auto config = parsed(discovery->payload);
    // The sensor reads its values from this topic, so it must be the very one the reports go to.
    EXPECT_EQ(config["state_topic"], messages.report(kId, lobby()).topic);
    EXPECT_EQ(config["availability_topic"], messages.status(true).topic);
    EXPECT_EQ(config["unique_id"], "beacon_scanner_living_room_ibeacon_e2c56db5_dffb_48d2_b060_d0f5a71096e0_1_2");
    EXPECT_EQ(config["expire_after"], 120);
    EXPECT_EQ(config["device_class"], "distance");
    EXPECT_EQ(config["unit_of_measurement"], "m");
    // An empty retained payload makes an MQTT broker forget the message it kept for a topic.
    // Presence and discovery are both retained and need this; reports are not retained, so no
    // third message is expected.
    const auto cleared = messages.cleared(kId);
    ASSERT_EQ(cleared.size(), 2U);
    EXPECT_EQ(cleared[0].topic, messages.presence(kId, false).topic);
    EXPECT_EQ(cleared[1].topic, discovery->topic);
    for (const auto& message : cleared) {
        EXPECT_TRUE(message.retain && message.payload.empty()) << message.topic;
    }
}

TEST(PresenceMessages, RoomsAndPrefixesAreSingleSafeTopicParts)
{
    // The host name is cut at its first dot before it is turned into a slug.
    EXPECT_EQ(PresenceMessages::roomFromHostName("Kitchen-PC.home.lan"), "kitchen_pc");
    EXPECT_EQ(PresenceMessages::roomFromHostName("a+b#c/d e"), "abcd_e");
    EXPECT_EQ(PresenceMessages::roomFromHostName(""), "room");
    // A run of spaces, "-" and "_" becomes one "_", and none is left at either end. Other
    // characters that do not fit are dropped without a substitute, so "a/b+#" gives "ab".
    for (const auto& [name, slug] : {std::pair{"Living Room", "living_room"}, std::pair{" -Bed  _-Room 2- ", "bed_room_2"},
                                     std::pair{"Küche", "kche"}, std::pair{"a/b+#", "ab"}}) {
        EXPECT_EQ(PresenceMessages::slug(name), slug) << name;
    }
    // Nothing of these names is left once they are slugged, and an empty room would leave an empty
    // topic level.
    for (const char* bad : {"", "/", "+#", " - _"}) {
        EXPECT_TRUE(PresenceMessages::roomProblem(bad).has_value()) << bad;
    }
    EXPECT_FALSE(PresenceMessages::roomProblem("Living Room").has_value());
    // A slash inside a prefix is fine, but one at either end would add an empty level, and "+" and
    // "#" are wildcards in MQTT filters.
    for (const char* bad : {"", "/espresense", "espresense/", "a/+/b", "a/#"}) {
        EXPECT_TRUE(PresenceMessages::prefixProblem(bad).has_value()) << bad;
    }
    EXPECT_FALSE(PresenceMessages::prefixProblem("home/espresense").has_value());
}

}  // namespace

namespace {

TEST(PresenceMessages, TheBeaconsOfRetainedTopicsAndSettingsTopics)
{
    const PresenceMessages messages(layout("homeassistant"));
    // "+" stands for exactly one topic level, so an id has to fit into a single level to be found
    // again.
    EXPECT_EQ(messages.presenceFilter(), "espresense/rooms/living_room/presence/+");
    EXPECT_EQ(messages.discoveryFilter(), "homeassistant/sensor/beacon_scanner_living_room/+/config");
    EXPECT_EQ(messages.settingsFilter(), "espresense/settings/+/config");
    EXPECT_FALSE(PresenceMessages(layout()).discoveryFilter().has_value());
    const auto discovery = *messages.discovery(kId, lobby().row);
    struct Row {
        // Held by value, unlike the row of the earlier test, because several messages here are
        // temporaries.
        platform::MqttMessage message;
        std::optional<std::string> id;
    };
    // For a discovery message the id is taken from "state_topic" in the payload, so one that is
    // not JSON gives none. An id is also refused when it is empty, spans two levels as "a/b" does,
    // or belongs to another room.
    for (const auto& [message, id] : {
             Row{messages.presence(kId, true), kId},
             Row{discovery, kId},
             Row{{discovery.topic, "{\"state_topic\":\"espresense/devices/a/b/living_room\"}", true}, std::nullopt},
             Row{{discovery.topic, "not json", true}, std::nullopt},
             Row{{"espresense/rooms/kitchen/presence/x", "home", true}, std::nullopt},
             Row{{"espresense/rooms/living_room/presence/a/b", "home", true}, std::nullopt},
             Row{{"espresense/rooms/living_room/presence/", "home", true}, std::nullopt},
         }) {
        EXPECT_EQ(messages.beaconOf(message), id) << message.topic << " " << message.payload;
    }
    EXPECT_EQ(messages.beaconOfSettings(std::string("espresense/settings/") + kId + "/config"), kId);
    EXPECT_FALSE(messages.beaconOfSettings("espresense/settings/config").has_value());
}

TEST(PresenceMessages, SettingsRenameAndRecalibrateOrAreRefusedInWords)
{
    const auto taken = [](const std::string& payload) {
        return std::get<RoomPresence::Calibration>(PresenceMessages::calibration(payload));
    };
    // The unknown key "other" is ignored and does not cause a refusal.
    EXPECT_EQ(taken(R"({"name":"Keys","rssi@1m":-65,"other":1})").name, "Keys");
    EXPECT_EQ(taken(R"({"name":"Keys","rssi@1m":-65})").measuredPower, -65);
    EXPECT_FALSE(taken("").name.has_value()) << "deleted: the beacon's own values again";
    EXPECT_FALSE(taken("{}").measuredPower.has_value());
    // Each refusal must mention the offending key or limit. A name of 65 characters is too long,
    // and 0, -128 and fractions are no valid power. The huge number is 2^64-1, which would turn
    // into a plausible -1 if it were forced into a signed 64-bit integer. The last payload also
    // has too long a name, but its overall size is what must be reported.
    for (const auto& [payload, why] : {
             std::pair<std::string, std::string>{"{", "not JSON"},
             {"[1]", "not a JSON object"},
             {R"({"name":""})", "\"name\""},
             {R"({"name":7})", "\"name\""},
             {"{\"name\":\"" + std::string(65, 'k') + "\"}", "\"name\""},
             {R"({"rssi@1m":-59.5})", "\"rssi@1m\""},
             {R"({"rssi@1m":0})", "\"rssi@1m\""},
             {R"({"rssi@1m":18446744073709551615})", "\"rssi@1m\""},
             {R"({"rssi@1m":-128})", "\"rssi@1m\""},
             {"{\"name\":\"" + std::string(2000, 'k') + "\"}", "more than 1024"},
         }) {
        const auto result = PresenceMessages::calibration(payload);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << payload;
        EXPECT_NE(std::get<std::string>(result).find(why), std::string::npos) << std::get<std::string>(result);
    }
}

}  // namespace
