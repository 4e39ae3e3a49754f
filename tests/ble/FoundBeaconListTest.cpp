#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ble/FoundBeaconList.h"
#include "ble/TBBeacon.h"

using platform::Number;

namespace {

std::shared_ptr<TBBeacon> beacon(std::uint8_t tag, Number major, std::optional<Number> rssi)
{
    platform::Uuid::Bytes bytes{};
    bytes[15] = tag;
    auto record = TBBeacon::initWithProximityUUID(platform::Uuid(bytes), major, Number::numberWithUnsignedShort(1),
                                                  Number::numberWithShort(-59));
    record->setRSSI(rssi);
    return record;
}

std::shared_ptr<TBBeacon> beacon(std::uint8_t tag, int rssi)
{
    return beacon(tag, Number::numberWithUnsignedShort(tag), Number::numberWithInt(rssi));
}

std::vector<std::uint8_t> tags(FoundBeaconList& list)
{
    std::vector<std::uint8_t> result;
    for (const auto& entry : list.entries()) {
        result.push_back(entry->proximityUUID()->bytes()[15]);
    }
    return result;
}

TEST(FoundBeaconListTest, ADiscoveryWithoutASortGoesAfterTheListAsLastSorted)
{
    FoundBeaconList list(5);
    list.insertOrReplace(beacon(1, -80), true);
    list.insertOrReplace(beacon(2, -50), true);
    list.insertOrReplace(beacon(3, -90), false);
    list.insertOrReplace(beacon(4, -10), false);
    list.insertOrReplace(beacon(1, -5), false);
    EXPECT_EQ(tags(list), (std::vector<std::uint8_t>{2, 1, 3, 4}));
}

TEST(FoundBeaconListTest, ReadingsThatCannotBeOrderedGoLastAndEqualOnesKeepTheirOrder)
{
    FoundBeaconList list(5);
    list.insertOrReplace(beacon(1, Number::numberWithUnsignedShort(1), std::nullopt), true);
    list.insertOrReplace(beacon(2, -70), true);
    list.insertOrReplace(beacon(3, Number::numberWithUnsignedShort(3),
                                Number::numberWithDouble(std::numeric_limits<double>::quiet_NaN())),
                         true);
    list.insertOrReplace(beacon(4, -70), true);
    list.insertOrReplace(beacon(5, Number::numberWithUnsignedShort(5), Number::numberWithDouble(-60.5)), true);
    EXPECT_EQ(tags(list), (std::vector<std::uint8_t>{5, 2, 4, 1, 3}));
}

TEST(FoundBeaconListTest, IdentityFollowsBeaconEqualityAcrossNumberKindsAndWithoutAUUID)
{
    FoundBeaconList list(5);
    list.insertOrReplace(beacon(1, Number::numberWithUnsignedShort(7), Number::numberWithInt(-60)), false);
    list.insertOrReplace(beacon(1, Number::numberWithDouble(7.0), Number::numberWithInt(-40)), false);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list.entries()[0]->RSSI()->longLongValue(), -40);

    auto anonymous = std::make_shared<TBBeacon>();
    list.insertOrReplace(anonymous, false);
    list.insertOrReplace(std::make_shared<TBBeacon>(), false);
    EXPECT_EQ(list.size(), 3U) << "a record without identity equals no record";
}

// The list is checked against the plain algorithm it stands for: walk the list
// for an equal entry, replace it or append, then sort the whole list when
// asked. Every reading differs, so that any correct sort gives one order.
TEST(FoundBeaconListTest, MatchesALinearWalkWithASortAfterEveryDiscovery)
{
    std::mt19937 random(7);
    FoundBeaconList list(5);
    std::vector<std::shared_ptr<TBBeacon>> reference;
    for (int step = 0; step < 1500; ++step) {
        const auto tag = static_cast<std::uint8_t>(random() % 40);
        const double rssi = -40.0 - static_cast<double>(random() % 30) - step / 10000.0;
        auto next = beacon(tag, Number::numberWithUnsignedShort(tag), Number::numberWithDouble(rssi));
        next->setScanTime(step);
        const bool sortAfter = random() % 4 != 0;
        list.insertOrReplace(next, sortAfter);

        auto equal = std::find_if(reference.begin(), reference.end(),
                                  [&](const auto& entry) { return entry->isEqualToBeacon(*next); });
        auto copy = std::make_shared<TBBeacon>(*next);
        if (equal != reference.end()) {
            copy->setLastQueryTime((*equal)->lastQueryTime());
            *equal = copy;
        } else {
            reference.push_back(copy);
        }
        if (sortAfter) {
            std::stable_sort(reference.begin(), reference.end(),
                             [](const auto& a, const auto& b) { return a->RSSI()->compare(*b->RSSI()) > 0; });
        }
        if (step % 50 == 0) {
            // A reader marks an entry as queried; the mark must survive replacements.
            const auto position = random() % list.size();
            list.entries()[position]->setLastQueryTime(step);
            reference[position]->setLastQueryTime(step);
        }
        if (step % 7 == 0) {
            const auto& entries = list.entries();
            ASSERT_EQ(entries.size(), reference.size()) << step;
            for (std::size_t i = 0; i < entries.size(); ++i) {
                ASSERT_TRUE(entries[i]->isEqualToBeacon(*reference[i])) << step << " at " << i;
                ASSERT_EQ(entries[i]->scanTime(), reference[i]->scanTime()) << "the newest record of the beacon";
                ASSERT_EQ(entries[i]->lastQueryTime(), reference[i]->lastQueryTime()) << step << " at " << i;
            }
        }
    }
}

}  // namespace
