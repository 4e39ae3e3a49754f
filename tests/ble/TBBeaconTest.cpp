/*
 * Checks the TBBeacon record: how it is built from an advertisement, how distance and zone follow
 * from the signal, when two records are equal, and how a record describes itself. Most tests start
 * from validFrame(), change one thing and pass it through parse(); the signal tests use
 * beaconWithSignal() instead, because a frame cannot carry an absent or fractional measured power.
 * Expected distances are written out as numbers, so a change to the estimate shows up here.
 */
#include "ble/TBBeacon.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ble/DesignatedProximityUUIDs.h"
#include "ble/IBeaconFrame.h"
#include "central/CentralManagerDelegate.h"
#include "support/LogCapture.h"

using platform::Bytes;
using platform::Dictionary;
using platform::Number;
using platform::Peripheral;
using platform::Uuid;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
const char* const kPlainUuid = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";

// The text has to be a valid UUID, as the result is dereferenced without a check.
Uuid uuid(std::string_view text)
{
    return *Uuid::fromString(text);
}

// A valid frame: plain UUID, major 01 02, minor FF FF, measured power C5.
Bytes validFrame(std::string_view proximityUUID = kPlainUuid)
{
    // The power -59 is stored as 256 - 59 = 197, which is the byte C5.
    return IBeaconFrame{uuid(proximityUUID), 0x0102, 0xFFFF, -59}.bytes();
}

Dictionary advertisement(Bytes manufacturerData)
{
    return {{platform::CBAdvertisementDataManufacturerDataKey, platform::Value(std::move(manufacturerData))}};
}

std::shared_ptr<Peripheral> peripheral(std::optional<std::string> name = "Tag-7")
{
    return std::make_shared<Peripheral>(uuid("00000000-0000-4000-8000-000000000001"), std::move(name));
}

std::shared_ptr<TBBeacon> parse(Bytes frame, std::optional<Number> rssi = Number::numberWithInt(-65))
{
    return TBBeacon::beaconWithPeripheral(peripheral(), advertisement(std::move(frame)), rssi);
}

// Builds a record by hand with any signal, including none. The update comes after setRSSI because
// distance and zone are worked out from the RSSI and the measured power.
std::shared_ptr<TBBeacon> beaconWithSignal(std::optional<Number> rssi, std::optional<Number> measuredPower)
{
    auto beacon = TBBeacon::initWithProximityUUID(uuid(kPlainUuid), Number::numberWithUnsignedShort(1),
                                                  Number::numberWithUnsignedShort(2), measuredPower);
    beacon->setRSSI(std::move(rssi));
    beacon->updateDistanceProximity();
    return beacon;
}

// Gives the record's address in the form that description() prints, since it differs from run to
// run and cannot be written into the expected text.
std::string address(const TBBeacon& beacon)
{
    return fmt::format("{}", fmt::ptr(&beacon));
}

}  // namespace

TEST(TBBeaconTest, ParsesEveryFieldOfAnIBeaconFrame)
{
    // Clock readings on both sides of the parse bracket the scan time, which is in seconds since
    // the epoch. The comparisons allow equality because the clock may not advance in between.
    const double before = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    auto beacon = parse(validFrame(), Number::numberWithInt(-65));
    const double after = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();

    ASSERT_NE(beacon, nullptr);
    EXPECT_EQ(beacon->proximityUUID()->UUIDString(), kPlainUuid);
    EXPECT_EQ(beacon->major()->unsignedLongLongValue(), 258U);
    EXPECT_TRUE(beacon->major()->isUnsigned());
    EXPECT_EQ(beacon->minor()->unsignedLongLongValue(), 65535U);
    EXPECT_EQ(beacon->measuredPower()->longLongValue(), -59);
    EXPECT_EQ(beacon->name(), "Tag-7");
    EXPECT_EQ(beacon->RSSI()->longLongValue(), -65);
    // The distance lies just above the 2.0 threshold, which is why the zone is Far and not Near.
    EXPECT_NEAR(beacon->distance(), 2.00945, 5e-6);
    EXPECT_EQ(beacon->proximity(), TBBeacon::ProximityFar);
    EXPECT_GE(beacon->scanTime(), before);
    EXPECT_LE(beacon->scanTime(), after);
    EXPECT_EQ(beacon->lastQueryTime(), 0.0);
}

TEST(TBBeaconTest, NameComesFromThePeripheralAndMayBeAbsent)
{
    EXPECT_EQ(TBBeacon::beaconWithPeripheral(peripheral(std::nullopt), advertisement(validFrame()), {})->name(),
              std::nullopt);
    // A missing peripheral does not prevent a record; it only leaves the name absent, just like a
    // peripheral without a name.
    EXPECT_EQ(TBBeacon::beaconWithPeripheral(nullptr, advertisement(validFrame()), {})->name(), std::nullopt);
}

// One input that must give no record, with a label that identifies it in a failure message.
struct RejectedAdvertisement {
    const char* what;
    Dictionary data;
};

TEST(TBBeaconTest, RejectsAnythingButAnExactIBeaconFrameWithoutLogging)
{
    // Overwrites a single byte of a valid frame, so that nothing else can be the reason for the
    // rejection.
    auto withByte = [](std::size_t index, std::uint8_t value) {
        Bytes frame = validFrame();
        frame[index] = value;
        return advertisement(frame);
    };
    Bytes shortFrame = validFrame();
    shortFrame.pop_back();
    Bytes longFrame = validFrame();
    longFrame.push_back(0x00);
    const std::vector<RejectedAdvertisement> cases = {
        {"no manufacturer data", {{platform::CBAdvertisementDataLocalNameKey, "Tag-7"}}},
        {"manufacturer data that is not bytes", {{platform::CBAdvertisementDataManufacturerDataKey, "4c000215"}}},
        {"empty manufacturer data", advertisement({})},
        {"24 bytes", advertisement(shortFrame)},
        {"26 bytes, first 25 valid", advertisement(longFrame)},
        {"company bytes 00 4C", [&] {
             // Swaps the company bytes from 4C 00 to 00 4C: the right number in the wrong byte
             // order must not pass.
             Bytes frame = validFrame();
             std::swap(frame[IBeaconFrame::kCompanyOffset], frame[IBeaconFrame::kCompanyOffset + 1]);
             return advertisement(frame);
         }()},
        {"other company", withByte(IBeaconFrame::kCompanyOffset, 0x4D)},
        {"company high byte set", withByte(IBeaconFrame::kCompanyOffset + 1, 0x01)},
        {"type 03", withByte(IBeaconFrame::kTypeOffset, 0x03)},
        {"length 16", withByte(IBeaconFrame::kLengthOffset, 0x16)},
        {"length 14", withByte(IBeaconFrame::kLengthOffset, 0x14)},
    };
    // Created after the cases, so that it captures only what the parsing below might log.
    LogCapture log;
    for (const auto& c : cases) {
        EXPECT_EQ(TBBeacon::beaconWithPeripheral(peripheral(), c.data, Number::numberWithInt(-60)), nullptr) << c.what;
    }
    EXPECT_TRUE(log.lines().empty());
}

TEST(TBBeaconTest, MeasuredPowerIsSignExtended)
{
    // The byte is read as two's complement: 0x7F is the largest value at 127, and 0x80 turns over
    // to -128.
    const std::vector<std::pair<std::uint8_t, std::int64_t>> cases = {
        {0xC5, -59}, {0x7F, 127}, {0x80, -128}, {0xFF, -1}, {0x00, 0}};
    for (const auto& [byte, expected] : cases) {
        Bytes frame = validFrame();
        frame[IBeaconFrame::kPowerOffset] = byte;
        auto beacon = parse(frame);
        ASSERT_NE(beacon, nullptr);
        EXPECT_EQ(beacon->measuredPower()->longLongValue(), expected) << int(byte);
        EXPECT_FALSE(beacon->measuredPower()->isUnsigned());
    }
}

TEST(TBBeaconTest, MajorAndMinorAreBigEndianForEveryUuidButTheDesignatedOne)
{
    // The second designated UUID belongs here on purpose: it is read like a plain one, and only
    // kDesignatedProximityUUID has its bytes rearranged.
    for (auto id : {std::string_view(kPlainUuid), kSecondDesignatedProximityUUID}) {
        auto beacon = parse(validFrame(id));
        ASSERT_NE(beacon, nullptr);
        EXPECT_EQ(beacon->major()->unsignedLongLongValue(), 258U) << id;
        EXPECT_EQ(beacon->minor()->unsignedLongLongValue(), 65535U) << id;
    }
}

TEST(TBBeaconTest, DesignatedUuidCarriesTheRearrangedMajorAndMinor)
{
    auto beacon = parse(validFrame(kDesignatedProximityUUID));
    ASSERT_NE(beacon, nullptr);
    // On the air: major 01 02, minor FF FF; high bytes 01 FF, low bytes 02 FF.
    EXPECT_EQ(beacon->major()->unsignedLongLongValue(), 0x01FFU);
    // The low byte of the major has changed places with the high byte of the minor: 01 02 and FF
    // FF become 01 FF and 02 FF.
    EXPECT_EQ(beacon->minor()->unsignedLongLongValue(), 0x02FFU);
    EXPECT_EQ(beacon->proximityUUID()->UUIDString(), kDesignatedProximityUUID);
}

TEST(TBBeaconTest, DesignatedRearrangementIsABijection)
{
    // Evaluated at compile time, so the function has to stay constexpr. In the second pair all
    // four bytes differ, which shows where each one goes: AB CD and 12 34 become AB 12 and CD 34.
    static_assert(rearrangeDesignatedMajorMinor(0x0102, 0xFFFF) == MajorMinor{0x01FF, 0x02FF});
    static_assert(rearrangeDesignatedMajorMinor(0xABCD, 0x1234) == MajorMinor{0xAB12, 0xCD34});
    // Being its own inverse makes it one-to-one over all 2^32 pairs.
    std::mt19937 random(7);
    // Tries a repeatable sample of pairs. The two middle bytes are exchanged, so applying the
    // function twice has to restore both numbers.
    for (int i = 0; i < 10000; ++i) {
        const auto major = static_cast<std::uint16_t>(random());
        const auto minor = static_cast<std::uint16_t>(random());
        const MajorMinor once = rearrangeDesignatedMajorMinor(major, minor);
        EXPECT_EQ(rearrangeDesignatedMajorMinor(once.major, once.minor), (MajorMinor{major, minor}));
    }
}

TEST(TBBeaconTest, DesignatedUuidsAreUpperCaseUuidTexts)
{
    for (auto text : {kDesignatedProximityUUID, kSecondDesignatedProximityUUID}) {
        const auto parsed = Uuid::fromString(text);
        ASSERT_TRUE(parsed.has_value()) << text;
        // UUIDString() writes capital letters, so a constant with a lower-case letter would parse
        // but fail here.
        EXPECT_EQ(parsed->UUIDString(), text);
    }
    EXPECT_NE(kDesignatedProximityUUID, kSecondDesignatedProximityUUID);
}

// A signal with the estimate it must give. The zones are 0 unknown, 1 immediate, 2 near and 3 far.
struct DistanceCase {
    std::optional<Number> rssi;
    std::optional<Number> measuredPower;
    double distance;
    std::int64_t proximity;
};

TEST(TBBeaconTest, DistanceAndZoneFromSignal)
{
    const auto power = Number::numberWithShort(-59);
    const auto rssi = [](double value) { return Number::numberWithDouble(value); };
    // The cases cover both branches of the estimate. Below a ratio of 1 between RSSI and power it
    // is the ratio to the tenth power: (50/59)^10 is 0.19106. At a ratio of 1 another formula
    // takes over, so the value steps from about 0.998 at -58.99 to 1.01076 at -59. An RSSI of zero
    // or none gives -1 and no zone; a power of zero or none gives infinity and Far.
    const std::vector<DistanceCase> cases = {
        {Number::numberWithInt(-59), power, 1.01076, 2},
        {Number::numberWithInt(-50), power, 0.19106, 1},
        {Number::numberWithInt(-53), power, 0.34217, 2},
        {Number::numberWithInt(-65), power, 2.00945, 3},
        {Number::numberWithInt(-70), power, 3.47245, 3},
        {rssi(-58.99), power, std::pow(58.99 / 59.0, 10.0), 2},
        {Number::numberWithInt(0), power, -1.0, 0},
        {std::nullopt, power, -1.0, 0},
        {Number::numberWithInt(-59), Number::numberWithShort(0), kInfinity, 3},
        {Number::numberWithInt(-59), std::nullopt, kInfinity, 3},
    };
    for (const auto& c : cases) {
        auto beacon = beaconWithSignal(c.rssi, c.measuredPower);
        const std::string label = c.rssi ? c.rssi->description() : "absent";
        // Infinity needs its own comparison: EXPECT_NEAR takes a difference, and infinity minus
        // infinity is not a number.
        if (std::isinf(c.distance)) {
            EXPECT_EQ(beacon->distance(), kInfinity) << label;
        } else {
            EXPECT_NEAR(beacon->distance(), c.distance, 5e-6) << label;
        }
        EXPECT_EQ(beacon->proximity(), c.proximity) << label;
    }
}

TEST(TBBeaconTest, NotANumberSignalGivesUnknownZone)
{
    // NaN fails every ordered comparison, so a chain of thresholds could let it fall through to
    // the last zone. It must end as unknown, not as Far.
    auto beacon = beaconWithSignal(Number::numberWithDouble(kNaN), Number::numberWithShort(-59));
    EXPECT_TRUE(std::isnan(beacon->distance()));
    EXPECT_EQ(beacon->proximity(), TBBeacon::ProximityUnknown);
}

TEST(TBBeaconTest, ZoneThresholdsTakeTheHigherZone)
{
    // A threshold belongs to the zone above it: 0.2 is already near and 2.0 already far. Anything
    // below zero is unknown, however small, but -0.0 compares equal to zero and so is immediate.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {-1.0, 0}, {-1e-12, 0}, {kNaN, 0},   {0.0, 1},       {-0.0, 1}, {0.1999999, 1},
        {0.2, 2},  {1.9999999, 2}, {2.0, 3}, {kInfinity, 3},
    };
    for (const auto& [distance, zone] : cases) {
        EXPECT_EQ(TBBeacon::proximityForDistance(distance), zone) << distance;
    }
}

TEST(TBBeaconTest, InitialiserSetsOnlyIdentityAndCalibration)
{
    auto beacon = TBBeacon::initWithProximityUUID(uuid(kPlainUuid), Number::numberWithUnsignedShort(1),
                                                  Number::numberWithUnsignedShort(2), Number::numberWithShort(-59));
    EXPECT_EQ(beacon->name(), std::nullopt);
    EXPECT_EQ(beacon->RSSI(), std::nullopt);
    // A distance of zero here means not yet estimated. The zone stays unknown, although
    // proximityForDistance(0.0) would give immediate.
    EXPECT_EQ(beacon->distance(), 0.0);
    EXPECT_EQ(beacon->proximity(), 0);
    EXPECT_EQ(beacon->scanTime(), 0.0);
    EXPECT_EQ(beacon->lastQueryTime(), 0.0);

    const TBBeacon plain;
    EXPECT_EQ(plain.proximityUUID(), std::nullopt);
    EXPECT_EQ(plain.major(), std::nullopt);
    EXPECT_EQ(plain.measuredPower(), std::nullopt);
}

TEST(TBBeaconTest, EqualityIsBeaconIdentityOnly)
{
    auto a = parse(validFrame(), Number::numberWithInt(-50));
    // The same major and minor as in the frame (0x0102 is 258), but held as a signed integer and a
    // double. Equality has to compare the numeric values, not the stored types, and must ignore
    // the differing power.
    auto b = TBBeacon::initWithProximityUUID(uuid(kPlainUuid), Number::numberWithLongLong(258),
                                             Number::numberWithDouble(65535.0), Number::numberWithShort(-80));
    b->setName("other");
    b->setLastQueryTime(12.5);
    EXPECT_TRUE(a->isEqualToBeacon(*b));
    EXPECT_TRUE(b->isEqualToBeacon(*a));

    // Changes one part of the identity at a time and restores it before the next, so that each
    // inequality has a single cause.
    b->setMajor(Number::numberWithUnsignedShort(259));
    EXPECT_FALSE(a->isEqualToBeacon(*b));
    b->setMajor(Number::numberWithUnsignedShort(258));
    b->setMinor(Number::numberWithUnsignedShort(0));
    EXPECT_FALSE(a->isEqualToBeacon(*b));
    b->setMinor(Number::numberWithUnsignedShort(65535));
    b->setProximityUUID(uuid(kSecondDesignatedProximityUUID));
    EXPECT_FALSE(a->isEqualToBeacon(*b));
}

TEST(TBBeaconTest, RecordWithoutIdentityEqualsNothing)
{
    const TBBeacon plain;
    // Absent parts do not match each other, so a record without an identity is not even equal to
    // itself.
    EXPECT_FALSE(plain.isEqualToBeacon(plain));
    auto parsed = parse(validFrame());
    EXPECT_FALSE(parsed->isEqualToBeacon(plain));
    EXPECT_FALSE(plain.isEqualToBeacon(*parsed));

    // A single missing part is enough: UUID and minor are present here, and the record still
    // equals nothing.
    auto noMajor = TBBeacon::initWithProximityUUID(uuid(kPlainUuid), std::nullopt, Number::numberWithUnsignedShort(1),
                                                   std::nullopt);
    EXPECT_FALSE(noMajor->isEqualToBeacon(*noMajor));
}

namespace {
// A subclass that adds nothing, used to show that isEqualTo accepts derived records too.
struct TaggedBeacon : TBBeacon {};
}  // namespace

TEST(TBBeaconTest, IsEqualToComparesRecordsAndNothingElse)
{
    auto a = parse(validFrame());
    auto b = parse(validFrame());
    TaggedBeacon tagged;
    tagged.setProximityUUID(a->proximityUUID());
    tagged.setMajor(a->major());
    tagged.setMinor(a->minor());

    // The argument may be a record, a raw pointer or a shared pointer, const or not; each form
    // must lead to the same comparison of identities.
    EXPECT_TRUE(a->isEqualTo(*b));
    EXPECT_TRUE(a->isEqualTo(b));
    EXPECT_TRUE(a->isEqualTo(b.get()));
    EXPECT_TRUE(a->isEqualTo(std::shared_ptr<const TBBeacon>(b)));
    EXPECT_TRUE(a->isEqualTo(tagged));
    EXPECT_TRUE(a->isEqualTo(&tagged));

    // Null counts as unequal in each form: the literal, a typed raw pointer and an empty shared
    // pointer.
    EXPECT_FALSE(a->isEqualTo(nullptr));
    EXPECT_FALSE(a->isEqualTo(static_cast<const TBBeacon*>(nullptr)));
    EXPECT_FALSE(a->isEqualTo(std::shared_ptr<TBBeacon>()));
    // Values of other types are unequal, even the record's own major and UUID.
    EXPECT_FALSE(a->isEqualTo(std::string("TBBeacon")));
    EXPECT_FALSE(a->isEqualTo(*a->major()));
    EXPECT_FALSE(a->isEqualTo(*a->proximityUUID()));
    EXPECT_FALSE(a->isEqualTo(std::nullopt));
}

TEST(TBBeaconTest, DescriptionOfAParsedRecord)
{
    auto beacon = parse(validFrame(), Number::numberWithInt(-65));
    // The distance of 2.00945 is rounded to two decimals, and absent fields would appear as
    // (null).
    EXPECT_EQ(beacon->description(),
              "<TBBeacon:" + address(*beacon) +
                  ", UUID=E2C56DB5-DFFB-48D2-B060-D0F5A71096E0, major=258, minor=65535, power=-59db, RSSI=-65db, "
                  "distance=2.01m, proximity=Far, name=Tag-7>");
    EXPECT_TRUE(address(*beacon).starts_with("0x"));
}

TEST(TBBeaconTest, DescriptionShowsAbsentFieldsAndNoEstimate)
{
    const TBBeacon plain;
    EXPECT_EQ(plain.description(), "<TBBeacon:" + address(plain) +
                                        ", UUID=(null), major=(null), minor=(null), power=(null)db, RSSI=(null)db, "
                                        "distance=0.00m, proximity=Unknown, name=(null)>");

    // An estimate that could not be made is printed as -1.00m; 0.00m appears only while none has
    // been tried.
    auto silent = beaconWithSignal(std::nullopt, Number::numberWithShort(-59));
    EXPECT_NE(silent->description().find(", RSSI=(null)db, distance=-1.00m, proximity=Unknown, name=(null)>"),
              std::string::npos);
    // An RSSI of zero is a present value and prints as 0db, yet it gives no more of an estimate
    // than an absent one.
    auto zero = beaconWithSignal(Number::numberWithInt(0), Number::numberWithShort(-59));
    EXPECT_NE(zero->description().find(", RSSI=0db, distance=-1.00m, proximity=Unknown,"), std::string::npos);
}

TEST(TBBeaconTest, DescriptionNamesEveryZoneAndTreatsOthersAsUnknown)
{
    // The code is set directly, with no signal behind it. That allows 4 and -1, which lie outside
    // the four zones and must print as Unknown.
    TBBeacon beacon;
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "Unknown"}, {1, "Immediate"}, {2, "Near"}, {3, "Far"}, {4, "Unknown"}, {-1, "Unknown"}};
    for (const auto& [code, name] : cases) {
        beacon.setProximity(code);
        EXPECT_NE(beacon.description().find(", proximity=" + name + ","), std::string::npos) << code;
    }
}
