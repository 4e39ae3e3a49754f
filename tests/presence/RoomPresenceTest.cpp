#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "presence/RoomPresence.h"
#include "support/VirtualTime.h"

namespace {

constexpr double kEpoch = 1700000000.0;
constexpr const char* kUuid = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
constexpr const char* kId = "iBeacon:e2c56db5-dffb-48d2-b060-d0f5a71096e0-1-2";

JsonValue dictionary(double scanTime, double distance = 1.0, const char* uuid = kUuid)
{
    return {{"proximityUUID", uuid}, {"major", 1},        {"minor", 2},           {"measuredPower", -59},
            {"name", "Lobby"},       {"RSSI", -60},       {"distance", distance}, {"proximity", 2},
            {"scanTime", scanTime},  {"lastQueryTime", 0}};
}

// A RoomPresence on the virtual clock, its wall clock the same time since 1970.
class RoomPresenceTest : public ::testing::Test {
protected:
    RoomPresence::Policy policy{30.0, 10.0, 60.0, 0.5};

    RoomPresence& presence()
    {
        if (!presence_) {
            presence_ = std::make_unique<RoomPresence>(
                policy,
                [this](RoomPresence::Change change, const std::string& id, const BeaconRow& row) {
                    EXPECT_EQ(id, kId);
                    changes.emplace_back(time_.elapsed(), change);
                    distances.push_back(row.distance.value_or(-2));
                },
                [this] { return kEpoch + time_.elapsed(); });
        }
        return *presence_;
    }
    // Publishes at `at` s the beacon last heard at `heard` s.
    void publishAt(double at, double heard, double distance = 1.0)
    {
        time_.advanceTo(at);
        presence().update(JsonValue::array({dictionary(kEpoch + heard, distance)}));
    }

    VirtualTime time_;
    std::unique_ptr<RoomPresence> presence_;
    std::vector<std::pair<double, RoomPresence::Change>> changes;
    std::vector<double> distances;
};

using Change = RoomPresence::Change;

TEST_F(RoomPresenceTest, ABeaconRepublishedWithItsOldScanTimeLeavesOnceAfterTheAwayTime)
{
    publishAt(1, 0.5);
    for (double t = 6; t <= 60; t += 5) {
        publishAt(t, 0.5);  // silent: the same scan time again
    }
    time_.advanceTo(70);
    publishAt(75, 74);  // heard again
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{1, Change::Arrived}, {31, Change::Left},
                                                                {75, Change::Arrived}}));
}

TEST_F(RoomPresenceTest, ABeaconHeardAgainLeavesTheAwayTimeAfterItWasLastHeard)
{
    publishAt(1, 1);
    publishAt(20, 20);
    time_.advanceTo(49);
    EXPECT_EQ(changes.size(), 1U) << "still present before its away time";
    time_.advanceTo(60);
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{1, Change::Arrived}, {50, Change::Left}}));
}

TEST_F(RoomPresenceTest, OnlyABeaconHeardWithinTheAwayTimeArrivesWhenFirstSeen)
{
    publishAt(100, 100 - 31);  // in the scanner's list, silent since before the bridge
    publishAt(105, 100 - 31);
    EXPECT_TRUE(changes.empty());
    publishAt(110, 109);
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{110, Change::Arrived}}));
}

struct RateRow {
    const char* name;
    // Distance at each publication, every 5 s from 0 s, each freshly heard.
    std::vector<double> distances;
    std::vector<std::pair<double, Change>> expected;
};

void PrintTo(const RateRow& row, std::ostream* os)
{
    *os << row.name;
}

class RoomPresenceRateTest : public RoomPresenceTest, public ::testing::WithParamInterface<RateRow> {};

TEST_P(RoomPresenceRateTest, ReportsAtMostEveryMinIntervalAndAtLeastEveryMaxInterval)
{
    policy.awayAfter = 120.0;
    const auto& row = GetParam();
    for (std::size_t i = 0; i < row.distances.size(); ++i) {
        const double t = 5.0 * static_cast<double>(i);
        publishAt(t, t, row.distances[i]);
    }
    EXPECT_EQ(changes, row.expected);
}

const std::vector<double> kStill(15, 1.0);

INSTANTIATE_TEST_SUITE_P(
    Policy, RoomPresenceRateTest,
    ::testing::Values(
        RateRow{"StillBeaconOnlyRefreshed", kStill, {{0, Change::Arrived}, {60, Change::Moved}}},
        RateRow{"MovingBeaconAtMostEveryTenSeconds",
                {1, 2, 3, 4, 5, 6, 7},
                {{0, Change::Arrived}, {10, Change::Moved}, {20, Change::Moved}, {30, Change::Moved}}},
        RateRow{"SmallStepsAddUpFromTheLastReport",
                {1.0, 1.2, 1.4, 1.6, 1.7},
                {{0, Change::Arrived}, {15, Change::Moved}}},
        RateRow{"BackAndForthComparesWithWhatWasSent",
                {1, 3, 1, 3, 1, 3, 1},
                {{0, Change::Arrived}, {15, Change::Moved}, {30, Change::Moved}}},
        RateRow{"ChangeJustBelowTheMinimumIsNotReported", {1.0, 1.0, 1.49, 1.49}, {{0, Change::Arrived}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoomPresenceTest, MalformedBeaconsAreSkippedAndOneWithoutDistanceIsNotReported)
{
    JsonValue payload = JsonValue::array({
        dictionary(kEpoch, 1.0, "not/a+uuid-with-thirty-six-chars-###"),
        dictionary(kEpoch, 1.0, "E2C56DB5DFFB48D2B060D0F5A71096E0"),
        JsonValue{{"proximityUUID", kUuid}, {"major", 70000}, {"minor", 2}, {"scanTime", kEpoch}},
        JsonValue{{"proximityUUID", kUuid}, {"major", 1}, {"minor", 2}, {"scanTime", "now"}},
        42,
        nullptr,
        dictionary(kEpoch, -1.0),
    });
    presence().update(payload);
    presence().update(JsonValue("text"));
    presence().update(JsonValue::object());
    EXPECT_TRUE(changes.empty());
    publishAt(1, 1, 2.0);
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{1, Change::Arrived}})) << "heard before, in range now";
    EXPECT_EQ(distances, (std::vector<double>{2.0}));
}

}  // namespace
