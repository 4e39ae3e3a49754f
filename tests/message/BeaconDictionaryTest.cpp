/*
 * Checks how beacon records become JSON dictionaries, how those are wrapped in beacon-information
 * messages, and how they are read back into records. Most tests build a record with heardBeacon,
 * turn it into a message and unwrap it with payloadOf, which parses twice because the payload is a
 * JSON text inside the envelope. The rest cover the log lines, substitutes for names and distances
 * that cannot be published as they are, and dictionaries with missing or mistyped members.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ble/TBBeacon.h"
#include "message/BeaconScannerData.h"
#include "message/JsonUtils.h"
#include "support/LogCapture.h"

namespace {

using platform::Number;
using platform::Uuid;

// Has no letters, so it reads the same in upper and lower case and the case rule can be left to
// its own test.
const char* const kUuidText = "00000000-0000-0000-0000-000000000001";

// Major is fixed at 1, so tests tell beacons apart by minor. lastQueryTime is left at its default.
std::shared_ptr<TBBeacon> heardBeacon(const char* uuid, std::uint16_t minor, std::optional<std::string> name,
                                      std::int64_t rssi, double scanTime, std::int16_t measuredPower = -59)
{
    auto beacon = TBBeacon::initWithProximityUUID(Uuid::fromString(uuid), Number::numberWithUnsignedShort(1),
                                                  Number::numberWithUnsignedShort(minor),
                                                  Number::numberWithShort(measuredPower));
    beacon->setName(std::move(name));
    beacon->setRSSI(Number::numberWithLongLong(rssi));
    beacon->setScanTime(scanTime);
    // Comes after measured power and RSSI are set, because the estimate depends on both.
    beacon->updateDistanceProximity();
    return beacon;
}

// The payload of a beacon-information message, read the way the companion
// reads it: the envelope first, then its "json_data" text.
JsonValue payloadOf(const std::optional<std::string>& message)
{
    const auto envelope = JsonUtils::dictionaryFromJsonString(message);
    EXPECT_TRUE(envelope && envelope->is_object());
    // ASSERT macros need a function that returns void, so a wrong envelope is reported with
    // ADD_FAILURE and the caller gets null.
    if (!envelope || !envelope->is_object() || !(*envelope)["json_data"].is_string()) {
        ADD_FAILURE() << "not a beacon-information envelope";
        return nullptr;
    }
    EXPECT_EQ((*envelope)["json_type"], "json_type_beaconInfo");
    EXPECT_EQ(BeaconScannerData::getReceiveJsonDataType(message), 1001u);
    const auto payload = JsonUtils::dictionaryFromJsonString((*envelope)["json_data"].get<std::string>());
    // A payload text that does not parse also comes back as null, which fails the callers'
    // comparisons.
    return payload ? *payload : JsonValue(nullptr);
}

// Returns the keys in the order the value holds them, so a comparison checks order as well as
// presence.
std::vector<std::string> keysOf(const JsonValue& object)
{
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) {
        keys.push_back(key);
    }
    return keys;
}

TEST(BeaconDictionary, WorkedExampleOfTwoBeaconsReadsBackMemberByMember)
{
    const auto lobby = heardBeacon(kUuidText, 2, "Lobby", -59, 1700000000.25);
    const auto anonymous = heardBeacon(kUuidText, 3, std::nullopt, -70, 1700000000.5);

    const auto payload = payloadOf(BeaconScannerData::getSentJsonForBeacons(
        {BeaconScannerData::getDicForBeacon(*lobby), BeaconScannerData::getDicForBeacon(*anonymous)}));

    ASSERT_TRUE(payload.is_array());
    ASSERT_EQ(payload.size(), 2u);
    // The order is not alphabetical, so a JSON type that sorts its keys would fail here.
    const std::vector<std::string> tableOrder = {"proximityUUID", "major",    "minor",     "measuredPower",
                                                 "name",          "RSSI",     "distance",  "proximity",
                                                 "scanTime",      "lastQueryTime"};
    for (const auto& dic : payload) {
        EXPECT_EQ(keysOf(dic), tableOrder);
        for (const char* integer : {"major", "minor", "measuredPower", "RSSI", "proximity"}) {
            // A member written as 1.0 would still equal 1 in the comparisons below; this check is
            // what rejects it.
            EXPECT_TRUE(dic[integer].is_number_integer()) << integer << " = " << dic[integer];
        }
        EXPECT_EQ(dic["proximityUUID"], kUuidText);
        EXPECT_EQ(dic["major"], 1);
        EXPECT_EQ(dic["measuredPower"], -59);
        EXPECT_EQ(dic["lastQueryTime"], 0.0);
    }
    EXPECT_EQ(payload[0]["minor"], 2);
    EXPECT_EQ(payload[0]["name"], "Lobby");
    EXPECT_EQ(payload[0]["RSSI"], -59);
    // An RSSI equal to the measured power gives about 1.01. The weaker -70 of the second beacon
    // gives about 3.47 and moves proximity from 2 to 3.
    EXPECT_NEAR(payload[0]["distance"].get<double>(), 1.01076, 1e-9);
    EXPECT_EQ(payload[0]["proximity"], 2);
    // Quarters and halves are exact in binary, so the scan times need no tolerance.
    EXPECT_EQ(payload[0]["scanTime"], 1700000000.25);

    EXPECT_EQ(payload[1]["minor"], 3);
    EXPECT_EQ(payload[1]["name"], "unknow");
    EXPECT_EQ(payload[1]["RSSI"], -70);
    EXPECT_NEAR(payload[1]["distance"].get<double>(), 3.472448313889541, 1e-12);
    EXPECT_EQ(payload[1]["proximity"], 3);
    EXPECT_EQ(payload[1]["scanTime"], 1700000000.5);
}

// Making the dictionary logs the record's description, and making the message logs the payload.
// Clearing the log between the two steps lets each line be compared alone.
TEST(BeaconDictionary, ListMessageLogsItsPayloadText)
{
    LogCapture log;
    const auto beacon = heardBeacon(kUuidText, 2, "Lobby", -59, 1.5);
    const auto dic = BeaconScannerData::getDicForBeacon(*beacon);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"=== beacon = " + beacon->description()});

    log.clear();
    const auto message = BeaconScannerData::getSentJsonForBeacons({dic});

    const auto envelope = JsonUtils::dictionaryFromJsonString(message);
    ASSERT_TRUE(envelope);
    // Reading the envelope undoes the string escaping, so the payload has its real line breaks
    // again and can be matched with the logged text.
    const auto payloadText = (*envelope)["json_data"].get<std::string>();
    EXPECT_NE(payloadText.find('\n'), std::string::npos);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"jsonData as string:\n" + payloadText});
}

// With no beacons there must still be a full envelope whose payload is [], not an absent message.
TEST(BeaconDictionary, EmptyListStillMakesABeaconInformationMessage)
{
    LogCapture log;

    const auto message = BeaconScannerData::getSentJsonForBeacons({});

    EXPECT_EQ(payloadOf(message), JsonValue::array());
    EXPECT_EQ(log.count("jsonData as string:\n[]"), 1u);
}

// The payload is the bare dictionary, not a list of one, so a reader meets both shapes under the
// same message type.
TEST(BeaconDictionary, SingleBeaconMessageCarriesOneObject)
{
    const auto beacon = heardBeacon(kUuidText, 2, "Lobby", -59, 1.5);

    const auto payload = payloadOf(BeaconScannerData::getSentJsonForBeacon(beacon));

    EXPECT_EQ(payload, BeaconScannerData::getDicForBeacon(*beacon));
}

// A null record gives no text, and the lines for the record and the payload are not written
// either.
TEST(BeaconDictionary, NoRecordMakesNoMessageAndNoLogLine)
{
    LogCapture log;

    EXPECT_FALSE(BeaconScannerData::getSentJsonForBeacon(nullptr));
    EXPECT_TRUE(log.lines().empty());
}

// The id goes in as lower case and comes out as upper case, which matters to a reader that
// compares ids as text.
TEST(BeaconDictionary, UuidIsPublishedInUpperCase)
{
    const auto beacon = heardBeacon("e2c56db5-dffb-48d2-b060-d0f5a71096e0", 2, "x", -59, 1.5);

    EXPECT_EQ(BeaconScannerData::getDicForBeacon(*beacon)["proximityUUID"], "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0");
}

TEST(BeaconDictionary, NameSubstituteOnlyForMissingOrEmptyNames)
{
    EXPECT_EQ(BeaconScannerData::emptyStringDeal(std::nullopt), "unknow");
    EXPECT_EQ(BeaconScannerData::emptyStringDeal(""), "unknow");
    // A single space counts as a name; the text is not trimmed before the test for emptiness.
    EXPECT_EQ(BeaconScannerData::emptyStringDeal(" "), " ");
    EXPECT_EQ(BeaconScannerData::emptyStringDeal("Lobby"), "Lobby");

    const auto beacon = heardBeacon(kUuidText, 2, "", -59, 1.5);
    EXPECT_EQ(BeaconScannerData::getDicForBeacon(*beacon)["name"], "unknow");
}

// Leaves out the name, because a missing one comes back as "unknow" after conversion. EXPECT
// rather than ASSERT lets one run list each field that differs.
void expectSameRecord(const TBBeacon& actual, const TBBeacon& expected)
{
    EXPECT_EQ(actual.proximityUUID(), expected.proximityUUID());
    EXPECT_EQ(actual.major(), expected.major());
    EXPECT_EQ(actual.minor(), expected.minor());
    EXPECT_EQ(actual.measuredPower(), expected.measuredPower());
    EXPECT_EQ(actual.RSSI(), expected.RSSI());
    EXPECT_EQ(actual.distance(), expected.distance());
    EXPECT_EQ(actual.proximity(), expected.proximity());
    EXPECT_EQ(actual.scanTime(), expected.scanTime());
    EXPECT_EQ(actual.lastQueryTime(), expected.lastQueryTime());
}

TEST(BeaconDictionary, DictionaryConvertsBackToTheSameRecord)
{
    auto original = heardBeacon(kUuidText, 3, std::nullopt, -70, 1700000000.5);
    // Differs from the default 0.0, so a member lost on the way would be noticed.
    original->setLastQueryTime(1700000001.75);
    const auto dic = BeaconScannerData::getDicForBeacon(*original);

    const auto direct = BeaconScannerData::getBeaconFromDic(dic);
    // Through text as well: integers then come back as unsigned or signed
    // JSON integers, which must still equal the record's numbers.
    const auto viaText = BeaconScannerData::getBeaconFromDic(payloadOf(BeaconScannerData::getSentJsonForBeacon(original)));

    for (const auto& copy : {direct, viaText}) {
        ASSERT_TRUE(copy);
        expectSameRecord(*copy, *original);
        EXPECT_EQ(copy->name(), "unknow");
        // Holds although the names differ: the original has none and the copy has "unknow".
        EXPECT_TRUE(copy->isEqualToBeacon(*original));
    }
}

TEST(BeaconDictionary, DictionaryMembersThatAreMissingOrMistypedLeaveFieldsEmpty)
{
    // Holds members of the wrong type and leaves out measuredPower, distance and lastQueryTime.
    // The text "1" must not become a major, nor the number 5 a name.
    const auto dic = JsonValue::parse(R"({
        "proximityUUID": "not-a-uuid",
        "major": "1",
        "minor": 7,
        "name": 5,
        "RSSI": -61.5,
        "proximity": 2.9,
        "scanTime": "soon"
    })");

    const auto beacon = BeaconScannerData::getBeaconFromDic(dic);

    ASSERT_TRUE(beacon);
    EXPECT_FALSE(beacon->proximityUUID());
    EXPECT_FALSE(beacon->major());
    EXPECT_EQ(beacon->minor(), Number::numberWithInt(7));
    EXPECT_FALSE(beacon->measuredPower());
    EXPECT_FALSE(beacon->name());
    // The fraction of the RSSI is kept, unlike that of the proximity below.
    EXPECT_EQ(beacon->RSSI(), Number::numberWithDouble(-61.5));
    EXPECT_EQ(beacon->distance(), 0.0);
    // 2.9 loses its fraction and becomes 2; rounding would give 3.
    EXPECT_EQ(beacon->proximity(), 2);
    EXPECT_EQ(beacon->scanTime(), 0.0);
    EXPECT_EQ(beacon->lastQueryTime(), 0.0);
}

// A list, null, a text and an empty object must each give a record equal to a default one, not a
// null pointer.
TEST(BeaconDictionary, ValuesThatAreNotDictionariesGiveAnEmptyRecord)
{
    for (const auto& value : {JsonValue::array({1, 2}), JsonValue(nullptr), JsonValue("x"), JsonValue::object()}) {
        const auto beacon = BeaconScannerData::getBeaconFromDic(value);
        ASSERT_TRUE(beacon);
        expectSameRecord(*beacon, TBBeacon());
        EXPECT_FALSE(beacon->name());
    }
}

// A zero measured power makes the distance infinite; NaN can be stored too.
// JSON holds neither, so the dictionary carries -1, the record's own "no
// estimate", and the whole list is still published.
TEST(BeaconDictionary, DistanceJsonCannotHoldIsPublishedAsNoEstimate)
{
    const auto infinite = heardBeacon(kUuidText, 2, "zero power", -60, 1.5, 0);
    // Confirms the premise: if the estimate were finite, the -1 expected below would have nothing
    // to replace.
    ASSERT_TRUE(std::isinf(infinite->distance()));
    auto notANumber = heardBeacon(kUuidText, 3, "nan", -60, 1.5);
    // Set after heardBeacon has made its estimate, which would otherwise overwrite the NaN.
    notANumber->setDistance(std::numeric_limits<double>::quiet_NaN());
    const auto fine = heardBeacon(kUuidText, 4, "fine", -59, 1.5);

    std::vector<JsonValue> dics;
    for (const auto& beacon : {infinite, notANumber, fine}) {
        dics.push_back(BeaconScannerData::getDicForBeacon(*beacon));
    }
    // The list has to convert as a whole, so one unusable distance must not hold back the other
    // beacons.
    EXPECT_TRUE(BeaconScannerData::dictionaryToJson(JsonValue(dics)));

    const auto payload = payloadOf(BeaconScannerData::getSentJsonForBeacons(dics));
    ASSERT_EQ(payload.size(), 3u);
    EXPECT_EQ(payload[0]["distance"], -1.0);
    // Just the distance is replaced; proximity keeps the 3 worked out from the infinite distance.
    EXPECT_EQ(payload[0]["proximity"], 3);
    EXPECT_EQ(payload[1]["distance"], -1.0);
    EXPECT_NEAR(payload[2]["distance"].get<double>(), 1.01076, 1e-9);
    // The message for a single beacon must make the same substitution as the list.
    EXPECT_EQ(payloadOf(BeaconScannerData::getSentJsonForBeacon(infinite))["distance"], -1.0);
}

TEST(BeaconDictionary, NameThatIsNotUtf8IsPublishedWithReplacementCharacters)
{
    // The literal is split because b is a hexadecimal digit and would be read as part of the \xFE
    // escape.
    const auto beacon = heardBeacon(kUuidText, 2, std::string("Lob\xFF\xFE" "by"), -59, 1.5);

    const auto list = payloadOf(BeaconScannerData::getSentJsonForBeacons({BeaconScannerData::getDicForBeacon(*beacon)}));
    const auto single = payloadOf(BeaconScannerData::getSentJsonForBeacon(beacon));

    ASSERT_EQ(list.size(), 1u);
    // Each of the two invalid bytes becomes one U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(list[0]["name"], "Lob\xEF\xBF\xBD\xEF\xBF\xBD" "by");
    EXPECT_EQ(single["name"], list[0]["name"]);
}

// Unset identity fields stay as members holding null instead of being left out, so an empty record
// has ten members too.
TEST(BeaconDictionary, RecordWithoutIdentityStillMakesTenMembers)
{
    const auto dic = BeaconScannerData::getDicForBeacon(TBBeacon());

    EXPECT_EQ(dic.size(), 10u);
    EXPECT_TRUE(dic["proximityUUID"].is_null());
    EXPECT_TRUE(dic["major"].is_null());
    EXPECT_EQ(dic["name"], "unknow");
    // A distance that was never estimated is published as 0.0, not as the -1 used for infinity and
    // NaN.
    EXPECT_EQ(dic["distance"], 0.0);
    EXPECT_TRUE(BeaconScannerData::dictionaryToJson(dic));
}

}  // namespace
