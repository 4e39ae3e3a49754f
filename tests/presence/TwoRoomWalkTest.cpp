#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "presence/RoomPresence.h"
#include "support/VirtualTime.h"

namespace {

constexpr double kEpoch = 1700000000.0;
constexpr double kPeriod = 5.0;
constexpr double kPhase = 90.0;
// The README's mqtt_room timeout.
constexpr double kTimeout = 12.0;
constexpr double kStep = 0.5;

// Home Assistant's mqtt_room: a report is taken when it comes from the room
// shown, is nearer than the room shown, or the room shown has not reported
// for its timeout.
class MqttRoomSensor {
public:
    void report(int room, double distance, double now)
    {
        if (!shown_ || room == *shown_ || distance < distance_ || now - updated_ >= kTimeout) {
            switches_ += shown_ && room != *shown_ ? 1 : 0;
            shown_ = room;
            distance_ = distance;
            updated_ = now;
        }
    }
    std::optional<int> shown() const { return shown_; }
    int switches() const { return switches_; }

private:
    std::optional<int> shown_;
    double distance_ = 0.0;
    double updated_ = 0.0;
    int switches_ = 0;
};

JsonValue sighting(double heard, std::int64_t rssi)
{
    return JsonValue::array({JsonValue{{"proximityUUID", "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"},
                                       {"major", 1},
                                       {"minor", 2},
                                       {"measuredPower", -59},
                                       {"RSSI", rssi},
                                       {"scanTime", kEpoch + heard}}});
}

// One beacon nearer room 0 (-60 dB there, -66 dB in room 1) for 90 s, then
// the other way round for 90 s, each heard at ±3 dB. Each room's scanner
// hears it once per 5-s period and publishes its last sighting at the end
// of the period, the two scanners out of step by half a period.
TEST(TwoRoomWalk, AnMqttRoomSensorShowsTheNearerRoomAndFollowsTheMove)
{
    VirtualTime time;
    std::mt19937 noise(2029);
    MqttRoomSensor sensor;
    std::vector<std::unique_ptr<RoomPresence>> rooms;
    int reports = 0;
    for (int room = 0; room < 2; ++room) {
        rooms.push_back(std::make_unique<RoomPresence>(
            RoomPresence::Policy{},
            [&, room](RoomPresence::Change change, const std::string&, const RoomPresence::Reading& reading) {
                if (change == RoomPresence::Change::Arrived || change == RoomPresence::Change::Moved) {
                    ++reports;
                    sensor.report(room, *reading.row.distance, time.elapsed());
                }
            },
            [&time] { return kEpoch + time.elapsed(); }));
    }
    const auto nearer = [](double t) { return t < kPhase ? 0 : 1; };
    const auto rssi = [&](int room, double t) {
        const std::int64_t mean = room == nearer(t) ? -60 : -66;
        return mean + static_cast<std::int64_t>(noise() % 7) - 3;
    };
    double shownNearer[2] = {0, 0};
    double counted[2] = {0, 0};
    std::optional<double> followed;
    for (double t = kStep; t <= 2 * kPhase; t += kStep) {
        time.advanceTo(t);
        for (int room = 0; room < 2; ++room) {
            const double offset = room == 0 ? 0.0 : kPeriod / 2;
            if (std::fmod(t - offset, kPeriod) == 0.0) {
                rooms[room]->update(sighting(t - 1.5, rssi(room, t - 1.5)));
            }
        }
        if (!followed && t > kPhase && sensor.shown() == 1) {
            followed = t - kPhase;
        }
        const int phase = t <= kPhase ? 0 : 1;
        if (t - phase * kPhase > 15.0) {
            counted[phase] += kStep;
            shownNearer[phase] += sensor.shown() == nearer(t) ? kStep : 0;
        }
    }
    const double share[2] = {100 * shownNearer[0] / counted[0], 100 * shownNearer[1] / counted[1]};
    std::cout << fmt::format("two-room walk: nearer room shown {:.1f} % before the move, {:.1f} % after it "
                             "(from 15 s into each phase); move followed after {:.1f} s; {} switches; "
                             "{:.1f} reports per minute per room\n",
                             share[0], share[1], followed.value_or(-1), sensor.switches(),
                             reports / 2.0 / (2 * kPhase / 60.0));
    EXPECT_GE(share[0], 95.0);
    EXPECT_GE(share[1], 95.0);
    ASSERT_TRUE(followed.has_value());
    EXPECT_LE(*followed, 15.0);
    EXPECT_LE(sensor.switches(), 3);
}

}  // namespace
