#include <string>

#include <gtest/gtest.h>

#include "ble/TBBeacon.h"
#include "companion/ReceivedMessage.h"
#include "link/ChannelNames.h"
#include "message/BeaconScannerData.h"

namespace {

// A received text carrying DEL, C1, a line separator and a bidirectional
// override is written by --json with those escaped; the value is the same.
TEST(ReceivedMessageJson, ControlsOutsideC0AreEscapedInTheJsonLine)
{
    const std::string name = "a\x7f\xC2\x9b\xE2\x80\xA8\xE2\x80\xAE";
    platform::Dictionary userInfo;
    userInfo.emplace("test.channel", "{\"json_type\":\"" + name + "\"}");
    const auto line = ReceivedMessage::fromNotification("test.channel", userInfo).toJsonLine();
    EXPECT_EQ(line.find('\x7f'), std::string::npos) << line;
    EXPECT_EQ(line.find("\xC2\x9b"), std::string::npos) << line;
    EXPECT_EQ(line.find("\xE2\x80"), std::string::npos) << line;
    EXPECT_NE(line.find("\\u007f\\u009b\\u2028\\u202e"), std::string::npos) << line;
    const auto value = JsonValue::parse(line);
    EXPECT_EQ(value.at("text").get<std::string>(), "{\"json_type\":\"" + name + "\"}");
}

TEST(ReceivedMessageJson, JsonLineEscapesTheC0ControlsOfAName)
{
    JsonValue beacon = BeaconScannerData::getDicForBeacon(TBBeacon());
    beacon["name"] = "\x1b[2J\x07";
    const std::string name(channel::kBeaconFoundFromServer);
    const auto text = BeaconScannerData::getSentJsonForBeacons({beacon});
    ASSERT_TRUE(text);
    const auto message = ReceivedMessage::fromNotification(name, platform::Dictionary{{name, *text}});
    const std::string line = message.toJsonLine();
    EXPECT_NE(line.find(R"("name":"\u001b[2J\u0007")"), std::string::npos) << line;
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
}

}  // namespace

namespace {

// A text at the bound both sides share is read; one byte more and it is not,
// whatever it holds: only its size is kept, and said.
TEST(ReceivedMessageBound, ATextOverTheBoundIsDroppedUnreadWithItsSize)
{
    const std::string name(channel::kBeaconFuncFromServer);
    const std::string answer = *BeaconScannerData::getSentJsonForBleScannerAliveAnswer();
    const auto padded = [&answer](std::size_t size) { return answer + std::string(size - answer.size(), ' '); };

    const auto atBound = ReceivedMessage::fromNotification(name, platform::Dictionary{{name, padded(1024 * 1024)}});
    EXPECT_EQ(atBound.type(), JsonDataTypeBleScannerAliveAnswer);
    EXPECT_EQ(atBound.dropNote(), std::nullopt);

    const auto over = ReceivedMessage::fromNotification(name, platform::Dictionary{{name, padded(1024 * 1024 + 1)}});
    EXPECT_EQ(over.type(), JsonDataTypeUnknown);
    EXPECT_EQ(over.text(), std::nullopt);
    EXPECT_EQ(over.dropNote(), "dropped a text of 1048577 bytes on " + name + " unread (the bound is 1048576 bytes)");
    EXPECT_EQ(JsonValue::parse(over.toJsonLine()).at("dropped_text_bytes"), 1048577);
}

}  // namespace
