/*
 * Checks the order, identity and eviction rules of FoundBeaconList. Small cases with hand-written
 * results come first, then a randomised run against a simple reference list at several bounds,
 * then a run with far more identities than the list holds. Beacons are told apart by a tag in the
 * last UUID byte, or by their minor in the last test, so a whole list can be compared as a row of
 * small numbers.
 */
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

// Records with the same tag and an equal major are the same beacon, since the minor is fixed; the
// RSSI may be absent.
std::shared_ptr<TBBeacon> beacon(std::uint8_t tag, Number major, std::optional<Number> rssi)
{
    platform::Uuid::Bytes bytes{};
    bytes[15] = tag;
    auto record = TBBeacon::initWithProximityUUID(platform::Uuid(bytes), major, Number::numberWithUnsignedShort(1),
                                                  Number::numberWithShort(-59));
    record->setRSSI(rssi);
    return record;
}

// The tag also serves as the major, so different tags differ in both.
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

// The two sorted insertions give 2, 1. Beacons 3 and 4 are then appended in order of arrival,
// although 4 is the strongest so far. The new reading of 1 replaces its entry where it stands, and
// -5 does not move it forward.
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

// -60.5 comes before the two readings of -70, where 2 stays ahead of 4 as it arrived first. The
// missing reading of 1 and the NaN of 3 compare with nothing, so they end up last, also in order
// of arrival.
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
    // The major 7.0 as a double equals 7 as an unsigned short, so this replaces the first record
    // and its reading of -40 is the one kept.
    list.insertOrReplace(beacon(1, Number::numberWithDouble(7.0), Number::numberWithInt(-40)), false);
    ASSERT_EQ(list.size(), 1U);
    EXPECT_EQ(list.entries()[0]->RSSI()->longLongValue(), -40);

    auto anonymous = std::make_shared<TBBeacon>();
    list.insertOrReplace(anonymous, false);
    // Neither empty record equals the other, so both are added to the one beacon already there,
    // which makes 3.
    list.insertOrReplace(std::make_shared<TBBeacon>(), false);
    EXPECT_EQ(list.size(), 3U) << "a record without identity equals no record";
}

// The list is checked against the plain algorithm it stands for: walk the list
// for an equal entry, replace it or append, then sort the whole list when
// asked; at the bound, a new identity first removes the entry heard longest
// ago. Every reading differs, so that any correct sort gives one order, and
// each record's scanTime is the step it was heard at.
class FoundBeaconListModelTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(FoundBeaconListModelTest, MatchesALinearWalkWithASortAfterEveryDiscovery)
{
    const std::size_t bound = GetParam();
    // The seed is fixed and the standard defines this generator's output, so a failure at some
    // step can be repeated.
    std::mt19937 random(7);
    FoundBeaconList list(5, bound);
    std::vector<std::shared_ptr<TBBeacon>> reference;
    std::size_t evictions = 0;
    for (int step = 0; step < 1500; ++step) {
        const auto tag = static_cast<std::uint8_t>(random() % 40);
        // The step takes off less than 0.15 in total, and a different amount each time. Readings
        // with different whole parts therefore cannot meet, and those with the same whole part
        // differ by their step.
        const double rssi = -40.0 - static_cast<double>(random() % 30) - step / 10000.0;
        auto next = beacon(tag, Number::numberWithUnsignedShort(tag), Number::numberWithDouble(rssi));
        next->setScanTime(step);
        // About one discovery in four is not followed by a sort, so appended and replaced entries
        // also stay unsorted for a while.
        const bool sortAfter = random() % 4 != 0;
        const auto evicted = list.insertOrReplace(next, sortAfter);

        auto equal = std::find_if(reference.begin(), reference.end(),
                                  [&](const auto& entry) { return entry->isEqualToBeacon(*next); });
        // The reference holds its own copy, so a query mark has to be set on both sides and is
        // really compared.
        auto copy = std::make_shared<TBBeacon>(*next);
        if (equal != reference.end()) {
            // A new record of a known beacon takes over the query mark of the one it replaces,
            // while its scan time is the new one.
            copy->setLastQueryTime((*equal)->lastQueryTime());
            *equal = copy;
            ASSERT_EQ(evicted, nullptr) << step;
        } else {
            if (reference.size() == bound) {
                // A replacement renews the scan time but keeps the position, so the oldest entry
                // can stand anywhere and has to be searched for. Scan times are distinct steps, so
                // there is exactly one.
                auto oldest = std::min_element(reference.begin(), reference.end(), [](const auto& a, const auto& b) {
                    return a->scanTime() < b->scanTime();
                });
                ASSERT_NE(evicted, nullptr) << step;
                EXPECT_TRUE(evicted->isEqualToBeacon(**oldest)) << step;
                EXPECT_EQ(evicted->scanTime(), (*oldest)->scanTime()) << step;
                reference.erase(oldest);
                ++evictions;
            } else {
                ASSERT_EQ(evicted, nullptr) << step;
            }
            reference.push_back(copy);
        }
        ASSERT_EQ(list.size(), reference.size()) << step;
        if (sortAfter) {
            // Strongest first: an entry goes ahead when its RSSI compares greater.
            std::stable_sort(reference.begin(), reference.end(),
                             [](const auto& a, const auto& b) { return a->RSSI()->compare(*b->RSSI()) > 0; });
        }
        if (step % 50 == 0) {
            // A reader marks an entry as queried; the mark must survive replacements.
            const auto position = random() % list.size();
            // Both lists are in the same order at this point, so one position names the same
            // beacon in each.
            list.entries()[position]->setLastQueryTime(step);
            reference[position]->setLastQueryTime(step);
        }
        // The entries are read only now and then, so several insertions, sorts and evictions pile
        // up between two reads and must still give the right order.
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
    // With 40 possible tags a lower bound must evict. The check keeps the eviction branch above
    // from going untested unnoticed.
    if (bound < 40) {
        EXPECT_GT(evictions, 100U) << "the bound was reached often";
    }
}

// Unbounded in effect (40 identities), at a bound that evicts on most new
// identities, and at a bound of one.
INSTANTIATE_TEST_SUITE_P(Bounds, FoundBeaconListModelTest, ::testing::Values(FoundBeaconList::kMaxEntries, 25, 1),
                         [](const auto& info) { return "Bound" + std::to_string(info.param); });

// One transmitter changing its minor without end holds the list at its
// bound: the identities heard longest ago leave, the rest keep their order.
TEST(FoundBeaconListTest, TenThousandAndOneIdentitiesLeaveTheNewestTenThousand)
{
    FoundBeaconList list(5);
    // Spreads n over major and minor, as a minor holds 16 bits: 70000 would be major 1, minor
    // 4464. The numbers used here stay below 30000, so the major is 0 and the minor is n itself.
    auto identity = [](int n) {
        auto record = beacon(1, Number::numberWithUnsignedShort(static_cast<std::uint16_t>(n / 65536)),
                             Number::numberWithInt(-60));
        record->setMinor(Number::numberWithUnsignedShort(static_cast<std::uint16_t>(n % 65536)));
        return record;
    };
    for (int n = 0; n < 10000; ++n) {
        ASSERT_EQ(list.insertOrReplace(identity(n), false), nullptr);
    }
    // Heard again, the first one is no longer the one heard longest ago.
    list.insertOrReplace(identity(0), false);
    const auto evicted = list.insertOrReplace(identity(10000), false);
    ASSERT_NE(evicted, nullptr);
    // Identity 0 was renewed just before, which leaves 1 as the one heard longest ago.
    EXPECT_EQ(evicted->minor()->longLongValue(), 1);

    const auto& entries = list.entries();
    ASSERT_EQ(entries.size(), FoundBeaconList::kMaxEntries);
    // Being heard again did not move identity 0 from the front, and with 1 gone, 2 comes right
    // after it.
    EXPECT_EQ(entries.front()->minor()->longLongValue(), 0);
    EXPECT_EQ(entries[1]->minor()->longLongValue(), 2);
    EXPECT_EQ(entries.back()->minor()->longLongValue(), 10000);

    // These insertions ask for a sort each time, but all readings are -60, so sorting must not
    // change the order.
    for (int n = 10001; n < 30000; ++n) {
        list.insertOrReplace(identity(n), true);
    }
    EXPECT_EQ(list.size(), FoundBeaconList::kMaxEntries);
    EXPECT_EQ(list.entries().size(), FoundBeaconList::kMaxEntries);
    // The last 10000 identities heard are 20000 to 29999, so nothing below 20000 may be left,
    // identity 0 included.
    EXPECT_EQ(std::count_if(list.entries().begin(), list.entries().end(),
                            [](const auto& entry) { return entry->minor()->longLongValue() < 20000; }),
              0);
}

}  // namespace
