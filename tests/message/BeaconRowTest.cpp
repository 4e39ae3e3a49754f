/*
 * Checks how a BeaconRow turns its optional members into an identity string and a zone text, and
 * how a payload becomes a list of rows. The identity and zone checks fill a row directly, while
 * the list checks go through rowsFromPayload. An identity needs every part present and in range,
 * whereas a zone always has some text to show.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "message/BeaconRow.h"

namespace {

constexpr const char* kUuid = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

BeaconRow rowOf(std::optional<std::string> uuid, std::optional<std::int64_t> major, std::optional<std::int64_t> minor)
{
    BeaconRow row;
    row.proximityUUID = std::move(uuid);
    row.major = major;
    row.minor = minor;
    return row;
}

TEST(BeaconRowId, IsTheLowerCaseUuidWithMajorAndMinorOfAWholeIdentityOnly)
{
    EXPECT_EQ(rowOf(kUuid, 65535, 0).id(), "iBeacon:e2c56db5-dffb-48d2-b060-d0f5a71096e0-65535-0");
    // One condition is broken per row: minor below 0, major one past 65535, major absent, UUID
    // absent, UUID too short, and a last character Z that is no hex digit.
    for (const auto& row : {rowOf(kUuid, 1, -1), rowOf(kUuid, 65536, 1), rowOf(kUuid, std::nullopt, 1),
                            rowOf(std::nullopt, 1, 1), rowOf("E2C56DB5", 1, 1),
                            rowOf("E2C56DB5-DFFB-48D2-B060-D0F5A71096EZ", 1, 1)}) {
        EXPECT_FALSE(row.id().has_value()) << row.proximityUUID.value_or("(none)") << " " << row.major.value_or(-9)
                                           << " " << row.minor.value_or(-9);
    }
}

TEST(BeaconRowZone, NamesTheZonesAndShowsAnyOtherCodeAsItIs)
{
    const auto zone = [](std::optional<std::int64_t> proximity) {
        BeaconRow row;
        row.proximity = proximity;
        return row.zone();
    };
    EXPECT_EQ(zone(0), "Unknown");
    EXPECT_EQ(zone(1), "Immediate");
    EXPECT_EQ(zone(3), "Far");
    EXPECT_EQ(zone(7), "7");
    EXPECT_EQ(zone(-1), "-1");
    EXPECT_EQ(zone(std::nullopt), "?");
}

TEST(BeaconRows, AreReadFromAListOrOneDictionaryAndSkipWhatIsNoObject)
{
    const JsonValue beacon = {{"proximityUUID", kUuid}, {"major", 1}, {"minor", 2}, {"RSSI", "loud"}};
    EXPECT_EQ(BeaconRow::rowsFromPayload(beacon).size(), 1U);
    // The number and the text are dropped and the repeated beacon is kept, so four elements give
    // two rows.
    const auto rows = BeaconRow::rowsFromPayload(JsonValue::array({beacon, 5, "text", beacon}));
    ASSERT_EQ(rows.size(), 2U);
    EXPECT_EQ(rows[0].major, 1);
    EXPECT_FALSE(rows[0].rssi.has_value()) << "a member of the wrong kind stays empty";
    EXPECT_TRUE(BeaconRow::rowsFromPayload(JsonValue("text")).empty());
}

}  // namespace
