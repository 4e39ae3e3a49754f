/*
 * Feeds a RoomPresence hand-made beacon payloads on a virtual clock and checks which changes it
 * reports, and when. A test adjusts policy first, then calls publishAt(), which moves the clock
 * and passes one sighting to presence(). The callback records each change with the clock's time in
 * changes, and the reading beside it in readings. The away time counts from when a beacon was
 * heard, so an expected leave is the heard time plus awayAfter.
 */
#include <algorithm>
#include <memory>
#include <ostream>
#include <random>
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

// The distance of 9.99 disagrees with the signal: -65 dB against a measured power of -59 is about
// 2.01 m, so a test can tell which of the two was used.
JsonValue dictionary(double scanTime, std::int64_t rssi = -65, const char* uuid = kUuid)
{
    return {{"proximityUUID", uuid}, {"major", 1},       {"minor", 2},         {"measuredPower", -59},
            {"name", "Lobby"},       {"RSSI", rssi},     {"distance", 9.99},   {"proximity", 2},
            {"scanTime", scanTime},  {"lastQueryTime", 0}};
}

// A RoomPresence on the virtual clock, its wall clock the same time since 1970.
class RoomPresenceTest : public ::testing::Test {
protected:
    RoomPresence::Policy policy = withAwayAfter(30.0);

    static RoomPresence::Policy withAwayAfter(double seconds)
    {
        RoomPresence::Policy policy;
        policy.awayAfter = seconds;
        return policy;
    }

    RoomPresence& presence()
    {
        // Built on first use, so that a test can still change policy before its first call.
        if (!presence_) {
            presence_ = std::make_unique<RoomPresence>(
                policy,
                [this](RoomPresence::Change change, const std::string& id, const RoomPresence::Reading& reading) {
                    EXPECT_EQ(id, kId);
                    changes.emplace_back(time_.elapsed(), change);
                    readings.push_back(reading);
                },
                [this] { return kEpoch + time_.elapsed(); });
        }
        return *presence_;
    }
    // Publishes at `at` s the beacon last heard at `heard` s.
    void publishAt(double at, double heard, std::int64_t rssi = -65)
    {
        // The clock moves first, so timers due by then fire before the new sighting is taken in:
        // publishAt(31, 0.5) passes a leave at 30.5 on its way.
        time_.advanceTo(at);
        presence().update(JsonValue::array({dictionary(kEpoch + heard, rssi)}));
    }

    VirtualTime time_;
    std::unique_ptr<RoomPresence> presence_;
    std::vector<std::pair<double, RoomPresence::Change>> changes;
    std::vector<RoomPresence::Reading> readings;
};

using Change = RoomPresence::Change;

TEST_F(RoomPresenceTest, ABeaconRepublishedWithItsOldScanTimeLeavesOnceAfterTheAwayTime)
{
    // Heard at 0.5, so it leaves at 0.5 + 30 = 30.5. The republications from 6 to 56 s neither
    // postpone that nor, from 31 s on, bring the beacon back.
    publishAt(1, 0.5);
    for (double t = 6; t <= 60; t += 5) {
        publishAt(t, 0.5);  // silent: the same scan time again
    }
    time_.advanceTo(70);
    publishAt(75, 74);  // heard again
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{1, Change::Arrived}, {30.5, Change::Left},
                                                                {75, Change::Arrived}}));
}

// Publications stop altogether (no scanner, no session bus): the beacon
// still leaves, counted from when it was heard, not from when it was published.
TEST_F(RoomPresenceTest, ABeaconLeavesTheAwayTimeAfterItWasHeardWithoutFurtherPublications)
{
    publishAt(1, 1);
    // The newer sighting moves the leave from 1 + 30 = 31 to 20 + 30 = 50; counting from the
    // publication would give 54.5.
    publishAt(24.5, 20);
    time_.advanceTo(49.9);
    EXPECT_EQ(changes.size(), 2U) << "still present before its away time";
    time_.advanceTo(60);
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{1, Change::Arrived}, {24.5, Change::Moved},
                                                                {50, Change::Left}}));
}

TEST_F(RoomPresenceTest, OnlyASightingHeardAfterItLeftBringsItBack)
{
    publishAt(4.5, 0);
    time_.advanceTo(31);
    // The sighting is only 3.5 s old here, within the away time, yet it predates the leave at 30
    // and so must not count as an arrival.
    publishAt(33, 29.5);  // heard before the away instant, published late
    publishAt(38, 29.5);
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{4.5, Change::Arrived}, {30, Change::Left}}));
    publishAt(43, 42);
    EXPECT_EQ(changes.back(), (std::pair<double, Change>{43, Change::Arrived}));
}

TEST_F(RoomPresenceTest, OnlyABeaconHeardWithinTheAwayTimeArrivesWhenFirstSeen)
{
    // Heard at 69, thus 31 s old and one second past the away time: a first sighting this stale
    // gives no Arrived, and no Left either.
    publishAt(100, 100 - 31);  // in the scanner's list, silent since before the bridge
    publishAt(105, 100 - 31);
    EXPECT_TRUE(changes.empty());
    publishAt(110, 109);
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{110, Change::Arrived}}));
}

// One policy and the report times it must give. A zero interval or minChange does not count as
// reached while the other is set; with both zero each fresh sighting is reported.
struct RateRow {
    const char* name;
    // Seconds since the last report sent. With 12 and a sighting every 5 s, those at 5 and 10 come
    // too soon, so the next reports are at 15 and 30.
    double interval;
    double minChange;
    // RSSI at each publication, every 5 s from 0 s, each freshly heard.
    std::vector<std::int64_t> rssi;
    std::vector<double> expected;
};

void PrintTo(const RateRow& row, std::ostream* os)
{
    *os << row.name;
}

class RoomPresenceRateTest : public RoomPresenceTest, public ::testing::WithParamInterface<RateRow> {};

// Unfiltered here (a cutoff far above the report rate), so that each move is the report's own.
TEST_P(RoomPresenceRateTest, EveryFreshReportOrOnceEitherTheIntervalOrTheMoveIsReached)
{
    const auto& row = GetParam();
    policy.awayAfter = 120.0;
    policy.interval = row.interval;
    policy.minChange = row.minChange;
    policy.filter.minCutoff = 1e6;
    for (std::size_t i = 0; i < row.rssi.size(); ++i) {
        const double t = 5.0 * static_cast<double>(i);
        publishAt(t, t, row.rssi[i]);
    }
    std::vector<double> times;
    for (const auto& change : changes) {
        times.push_back(change.first);
    }
    EXPECT_EQ(times, row.expected);
}

// -65 dB is 2.01 m, -59 dB 1.01 m, -62 dB 1.43 m: 1.01 m is less than 0.5 m from
// the 1.43 m sent, so only the way back to 2.01 m counts as a move.
INSTANTIATE_TEST_SUITE_P(
    Policy, RoomPresenceRateTest,
    ::testing::Values(RateRow{"EveryFreshReportByDefault", 0, 0, {-65, -65, -65, -65}, {0, 5, 10, 15}},
                      RateRow{"StillBeaconEveryInterval", 12, 0, {-65, -65, -65, -65, -65, -65, -65}, {0, 15, 30}},
                      RateRow{"MoveAloneComparedWithWhatWasSent", 0, 0.5, {-65, -62, -59, -59, -65}, {0, 5, 20}},
                      RateRow{"EitherSuffices", 30, 0.5, {-65, -65, -59, -59, -59, -59, -59, -59, -59, -59},
                              {0, 10, 40}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RoomPresenceTest, MalformedBeaconsAreSkippedAndOneWithoutSignalIsNotReported)
{
    // The first UUID has the right length of 36 but wrong characters, the second lacks its dashes,
    // 70000 exceeds the 16 bits of a major, and "now" is no number. The last row is well formed,
    // but its RSSI of 0 means no signal.
    JsonValue payload = JsonValue::array({
        dictionary(kEpoch, -65, "not/a+uuid-with-thirty-six-chars-###"),
        dictionary(kEpoch, -65, "E2C56DB5DFFB48D2B060D0F5A71096E0"),
        JsonValue{{"proximityUUID", kUuid}, {"major", 70000}, {"minor", 2}, {"scanTime", kEpoch}},
        JsonValue{{"proximityUUID", kUuid}, {"major", 1}, {"minor", 2}, {"scanTime", "now"}},
        42,
        nullptr,
        dictionary(kEpoch, 0),
    });
    presence().update(payload);
    presence().update(JsonValue("text"));
    presence().update(JsonValue::object());
    EXPECT_TRUE(changes.empty());
    publishAt(1, 1, -65);
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{1, Change::Arrived}})) << "heard before, in range now";
    EXPECT_NEAR(readings.at(0).raw, 2.01, 0.01) << "the scanner's curve, not the row's distance";
    EXPECT_NEAR(*readings.at(0).row.distance, 2.01, 0.01);
}

TEST_F(RoomPresenceTest, IncludeAndExcludeListsTakeIdsOrPrefixes)
{
    policy.include = {"iBeacon:e2c56db5", "iBeacon:f7826da6-4fa2-4e98-8024-bc5b71e0893e-1-1"};
    // Exclude wins over include: kId matches both lists and is refused, while major 2 of the same
    // UUID passes. The closing dash keeps the prefix to major 1; without it majors such as 10
    // would match too.
    policy.exclude = {"iBeacon:e2c56db5-dffb-48d2-b060-d0f5a71096e0-1-"};
    EXPECT_FALSE(presence().accepts(kId));
    EXPECT_TRUE(presence().accepts("iBeacon:e2c56db5-dffb-48d2-b060-d0f5a71096e0-2-2"));
    EXPECT_TRUE(presence().accepts("iBeacon:f7826da6-4fa2-4e98-8024-bc5b71e0893e-1-1"));
    EXPECT_FALSE(presence().accepts("iBeacon:f7826da6-4fa2-4e98-8024-bc5b71e0893e-2-1"));
    publishAt(1, 1);
    EXPECT_TRUE(changes.empty());
}

TEST_F(RoomPresenceTest, ACalibrationRenamesAndRecomputesTheDistanceFromTheSignal)
{
    // Fills all places but one, starting at 1, so that kId takes the last and the next new id is
    // refused.
    for (std::size_t i = 1; i < RoomPresence::kMaxCalibrations; ++i) {
        ASSERT_TRUE(presence().calibrate("iBeacon:other-" + std::to_string(i), {"Other", -60}));
    }
    EXPECT_TRUE(presence().calibrate(kId, {"Keys", -70}));
    EXPECT_FALSE(presence().calibrate("iBeacon:one-too-many", {"Other", -60})) << "a bound to what a broker can make us hold";
    EXPECT_TRUE(presence().calibrate(kId, {"Keys", -65})) << "one held may change";
    publishAt(1, 1, -65);
    ASSERT_EQ(readings.size(), 1U);
    EXPECT_EQ(readings[0].row.name, "Keys");
    EXPECT_EQ(readings[0].row.measuredPower, -65);
    EXPECT_NEAR(readings[0].raw, 1.01076, 1e-5);
    EXPECT_EQ(readings[0].row.proximity, 2);
    EXPECT_TRUE(presence().calibrate(kId, {}));
    publishAt(6, 6, -65);
    EXPECT_EQ(readings.back().row.name, "Lobby") << "taken back: its own name again";
}

TEST_F(RoomPresenceTest, LeavingAllAndForgettingOnceUnheardForTheForgetTime)
{
    policy.forgetAfter = 100.0;
    publishAt(1, 1);
    // The beacon leaves at once, at 1 s, and no second Left follows at 31. Forgetting still counts
    // from the sighting: 1 + 100 = 101.
    presence().leaveAll();
    time_.advanceTo(200);
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{1, Change::Arrived}, {1, Change::Left},
                                                                {101, Change::Forgotten}}));
}

TEST_F(RoomPresenceTest, ABeaconAnEarlierRunReportedIsForgottenUnlessHeardAgain)
{
    policy.forgetAfter = 100.0;
    time_.advanceTo(10);
    // Recalling at 10 starts the forget time there, so the id goes at 110. The sighting from 9 s
    // neither counts as an arrival nor shifts that time.
    EXPECT_TRUE(presence().recall(kId));
    EXPECT_FALSE(presence().recall(kId)) << "known already";
    publishAt(12, 9);  // heard before this run knew of it
    EXPECT_TRUE(changes.empty());
    time_.advanceTo(200);
    EXPECT_EQ(changes, (std::vector<std::pair<double, Change>>{{110, Change::Forgotten}}));
    EXPECT_TRUE(presence().recall(kId)) << "forgotten altogether";
    publishAt(205, 204);
    EXPECT_EQ(changes.back(), (std::pair<double, Change>{205, Change::Arrived}));
}

// The distance of a still beacon heard at -65 ± 3 dB every 5 s, and of one
// stepping 6 dB, both through the default filter.
double spread(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto at = [&values](double share) {
        // The index is rounded down: of 180 values, 0.95 takes index 170 and 0.05 index 8. There
        // must be at least one value.
        return values[static_cast<std::size_t>(share * static_cast<double>(values.size() - 1))];
    };
    return at(0.95) - at(0.05);
}

TEST_F(RoomPresenceTest, TheFilterHalvesTheSpreadOfAStillBeacon)
{
    policy.awayAfter = 120.0;
    std::mt19937 noise(29);
    for (int i = 0; i < 200; ++i) {
        const double t = 5.0 * i;
        // The remainder is 0 to 6, so the signal lies between -68 and -62. The cast keeps the
        // negative sum out of unsigned arithmetic.
        publishAt(t, t, -65 + static_cast<std::int64_t>(noise() % 7) - 3);
    }
    std::vector<double> raw;
    std::vector<double> filtered;
    // The first 20 readings are left out to give the filter time to settle.
    for (std::size_t i = 20; i < readings.size(); ++i) {
        raw.push_back(readings[i].raw);
        filtered.push_back(*readings[i].row.distance);
    }
    EXPECT_LT(spread(filtered), spread(raw) / 2) << "raw " << spread(raw) << " m";
}

TEST_F(RoomPresenceTest, TheFilterFollowsASixDecibelStepWithinThreeReports)
{
    policy.awayAfter = 1000.0;
    for (const auto& [from, to] : {std::pair{-59, -65}, std::pair{-65, -59}, std::pair{-65, -71}, std::pair{-71, -65}}) {
        presence_.reset();
        readings.clear();
        const double start = time_.elapsed() + 1000;
        for (int i = 0; i < 40; ++i) {
            publishAt(start + 5.0 * i, start + 5.0 * i, from);
        }
        for (int i = 40; i < 43; ++i) {
            publishAt(start + 5.0 * i, start + 5.0 * i, to);
        }
        const double target = BeaconRow::distanceForSignal(to, -59);
        // For the step from -59 to -65 dB the distance goes from 1.01 to 2.01 m and 20 % allows
        // 0.4 m, so three reports must cover at least 0.6 m of the 1 m.
        EXPECT_NEAR(*readings.back().row.distance, target, 0.2 * target) << from << " to " << to << " dB";
    }
}

}  // namespace
