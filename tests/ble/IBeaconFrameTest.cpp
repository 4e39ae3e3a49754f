/*
 * Checks the 25-byte iBeacon frame in both directions, from bytes to fields and back. One frame
 * written out by hand pins the layout, which a round trip alone could not do, since reader and
 * writer might share the same mistake. Random round trips then cover the field values, and damaged
 * copies of the hand-written frame cover rejection.
 */
#include "ble/IBeaconFrame.h"

#include <random>

#include <gtest/gtest.h>

#include "central/CentralManagerDelegate.h"

using platform::Bytes;
using platform::Uuid;

namespace {

// A frame as a beacon sends it, written out byte by byte.
const Bytes kOnTheAir = {
    0x4C, 0x00,                                      // company, little-endian
    0x02, 0x15,                                      // type, length
    0xE2, 0xC5, 0x6D, 0xB5, 0xDF, 0xFB, 0x48, 0xD2,  // proximity UUID
    0xB0, 0x60, 0xD0, 0xF5, 0xA7, 0x10, 0x96, 0xE0,  //
    0x01, 0x02,                                      // major, big-endian
    0xFF, 0xFE,                                      // minor, big-endian
    0xC5,                                            // measured power, -59 dBm
};

const IBeaconFrame kFields{*Uuid::fromString("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0"), 0x0102, 0xFFFE, -59};

}  // namespace

TEST(IBeaconFrameTest, ReadsAndWritesTheBytesOnTheAir)
{
    EXPECT_EQ(IBeaconFrame::parse(kOnTheAir), kFields);
    EXPECT_EQ(kFields.bytes(), kOnTheAir);
}

TEST(IBeaconFrameTest, AdvertisementDataCarriesTheFrameAsManufacturerDataOnly)
{
    const platform::Dictionary expected{{platform::CBAdvertisementDataManufacturerDataKey, platform::Value(kOnTheAir)}};
    EXPECT_EQ(kFields.advertisementData(), expected);
}

TEST(IBeaconFrameTest, EveryFieldSurvivesAWriteAndARead)
{
    // The fixed seed gives the same fields on every run, so a failure can be repeated.
    std::mt19937 random(31);
    for (int i = 0; i < 1000; ++i) {
        Uuid::Bytes uuid{};
        for (auto& byte : uuid) {
            byte = static_cast<std::uint8_t>(random());
        }
        const IBeaconFrame frame{Uuid(uuid), static_cast<std::uint16_t>(random()), static_cast<std::uint16_t>(random()),
                                 static_cast<std::int8_t>(random())};
        EXPECT_EQ(IBeaconFrame::parse(frame.bytes()), frame);
    }
}

TEST(IBeaconFrameTest, OnlyTheExactSizeAndHeaderParse)
{
    // Sizes 0, 24 and 26. The longest keeps all 25 valid bytes and gains a zero, so only its size
    // can reject it.
    for (std::size_t size : {std::size_t{0}, IBeaconFrame::kSize - 1, IBeaconFrame::kSize + 1}) {
        Bytes data = kOnTheAir;
        data.resize(size);
        EXPECT_EQ(IBeaconFrame::parse(data), std::nullopt) << size;
    }
    // Flips the lowest bit of one header byte at a time, for example 0x4C to 0x4D. The loop ends
    // at the UUID because the bytes from there on are free values.
    for (std::size_t index = 0; index < IBeaconFrame::kUuidOffset; ++index) {
        Bytes data = kOnTheAir;
        data[index] ^= 0x01;
        EXPECT_EQ(IBeaconFrame::parse(data), std::nullopt) << index;
    }
}
