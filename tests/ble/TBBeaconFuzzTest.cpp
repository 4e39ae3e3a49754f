/*
 * Feeds random and damaged manufacturer data to TBBeacon::beaconWithPeripheral and checks it
 * against a separately written rule: a record comes back exactly when the data has the frame's
 * size and header. randomBytes and mutatedFrame make the input, and checkParse judges it.
 */
#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "ble/IBeaconFrame.h"
#include "ble/TBBeacon.h"
#include "central/CentralManagerDelegate.h"

using platform::Bytes;

namespace {

// Every frame starts with the same header: company, type and length.
const Bytes kHeader = [] {
    // A default frame cut off where the UUID begins leaves only the constant bytes.
    Bytes frame = IBeaconFrame{}.bytes();
    frame.resize(IBeaconFrame::kUuidOffset);
    return frame;
}();

bool looksLikeFrame(const Bytes& data)
{
    // The size comparison must come first: it keeps std::equal from reading past the end of data
    // shorter than the header.
    return data.size() == IBeaconFrame::kSize && std::equal(kHeader.begin(), kHeader.end(), data.begin());
}

// Parses data held in a buffer of exactly its size, so that the sanitizer
// build flags any read past its end, and checks the record against the bytes.
void checkParse(const Bytes& data)
{
    Bytes exact(data.begin(), data.end());
    exact.shrink_to_fit();
    const platform::Dictionary advertisement = {
        {platform::CBAdvertisementDataManufacturerDataKey, platform::Value(std::move(exact))}};
    auto beacon = TBBeacon::beaconWithPeripheral(nullptr, advertisement, platform::Number::numberWithInt(-60));
    // A failed ASSERT leaves only checkParse, so the caller's loop goes on with the next input.
    ASSERT_EQ(beacon != nullptr, looksLikeFrame(data));
    if (!beacon) {
        return;
    }
    const auto& uuid = beacon->proximityUUID()->bytes();
    EXPECT_TRUE(std::equal(uuid.begin(), uuid.end(), data.begin() + IBeaconFrame::kUuidOffset));
    EXPECT_LE(beacon->major()->unsignedLongLongValue(), 65535U);
    EXPECT_LE(beacon->minor()->unsignedLongLongValue(), 65535U);
    EXPECT_EQ(beacon->measuredPower()->longLongValue(), static_cast<std::int8_t>(data[IBeaconFrame::kPowerOffset]));
    EXPECT_FALSE(beacon->description().empty());
}

Bytes randomBytes(std::mt19937& random, std::size_t size)
{
    Bytes data(size);
    for (auto& byte : data) {
        byte = static_cast<std::uint8_t>(random());
    }
    return data;
}

Bytes mutatedFrame(std::mt19937& random)
{
    Bytes data = kHeader;
    const Bytes rest = randomBytes(random, IBeaconFrame::kSize - kHeader.size());
    data.insert(data.end(), rest.begin(), rest.end());
    switch (random() % 4) {
    // One flipped bit: in the header it must cause rejection, anywhere later the frame must still
    // parse.
    case 0:
        data[random() % data.size()] ^= static_cast<std::uint8_t>(1U << (random() % 8));
        break;
    case 1:
        // The new size is 0 to 24, so the frame is cut by at least one byte.
        data.resize(random() % data.size());
        break;
    case 2:
        // Adds 1 to 8 bytes behind an otherwise valid frame.
        data.resize(data.size() + 1 + random() % 8, static_cast<std::uint8_t>(random()));
        break;
    default:
        break;
    }
    return data;
}

}  // namespace

TEST(TBBeaconFuzzTest, RandomManufacturerDataNeverCrashesOrOverReads)
{
    std::mt19937 random(20240611);
    for (int i = 0; i < 3000; ++i) {
        checkParse(randomBytes(random, random() % 64));
    }
}

TEST(TBBeaconFuzzTest, MutatedFramesParseExactlyWhenTheHeaderIsIntact)
{
    std::mt19937 random(4242);
    for (int i = 0; i < 3000; ++i) {
        checkParse(mutatedFrame(random));
    }
    // Zeros at every size from 0 to 64. At 25 the size fits and only the header can reject them.
    for (std::size_t size = 0; size <= 64; ++size) {
        checkParse(Bytes(size, 0));
    }
}
