/*
 * Checks the JSON envelopes that are exchanged with the companion, in both directions. One table
 * ties each code to its json_type string, and every row is built from its code and then classified
 * back to the same code. A second table feeds the classifier texts that are damaged, incomplete or
 * contradictory, where 1000 is the answer for anything not recognised. Log lines are part of the
 * expected behaviour, so most tests open a LogCapture before the calls they judge.
 */
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "message/BeaconScannerData.h"
#include "message/JsonUtils.h"
#include "support/LogCapture.h"

namespace {

struct Kind {
    std::uint64_t code;
    const char* jsonType;
    // Null skips the comparison with a constructor of its own; the kind is then built through
    // getSentJsonForType alone.
    std::optional<std::string> (*constructor)();
};

// Spelled out here rather than taken from the code: the companion matches
// these strings exactly.
const Kind kKinds[] = {
    {1001, "json_type_beaconInfo", nullptr},
    {1002, "json_type_bluetooth_turn_on", &BeaconScannerData::getSentJsonForBleTurnOn},
    {1003, "json_type_bluetooth_turn_off", &BeaconScannerData::getSentJsonForBleTurnOff},
    {1004, "json_type_bluetooth_unsupported", &BeaconScannerData::getSentJsonForBleUnsupported},
    {1005, "json_type_vima_exit", &BeaconScannerData::getSentJsonForVimaExit},
    {1006, "json_type_ble_scanner_exit", &BeaconScannerData::getSentJsonForBleScannerExit},
    {1007, "json_type_vima_alive_request", &BeaconScannerData::getSentJsonForVimaAliveReques},
    {1008, "json_type_vima_alive_answer", &BeaconScannerData::getSentJsonForVimaAliveAnswer},
    {1009, "json_type_ble_scanner_alive_request", &BeaconScannerData::getSentJsonForBleScannerAliveReques},
    {1010, "json_type_ble_scanner_alive_answer", &BeaconScannerData::getSentJsonForBleScannerAliveAnswer},
    {1011, "json_type_bluetooth_turn_on_answer", nullptr},
    {1012, "json_type_bluetooth_turn_off_answer", &BeaconScannerData::getSentJsonForBleScannerBleTurnOFFAnswer},
};

std::string notifTypeLine(std::uint64_t code)
{
    return "[ble scanner]: notif type = " + std::to_string(code);
}

TEST(BeaconScannerData, EveryKindIsBuiltAndClassifiedBackToItself)
{
    // Only 1001 carries this payload. The other kinds are built from nullopt and put their own
    // code in json_data.
    const JsonValue payload = JsonValue::array({JsonValue::object({{"major", 1}})});
    for (const auto& kind : kKinds) {
        SCOPED_TRACE(kind.code);
        // A new capture for each kind keeps the exact log comparison below limited to that kind's
        // calls.
        LogCapture log;
        const bool beaconInfo = kind.code == 1001;
        const auto text = BeaconScannerData::getSentJsonForType(
            kind.code, beaconInfo ? std::optional<JsonValue>(payload) : std::nullopt);
        ASSERT_TRUE(text);

        const auto envelope = JsonUtils::dictionaryFromJsonString(text);
        ASSERT_TRUE(envelope);
        ASSERT_TRUE(envelope->is_object());
        // The size check catches an extra member, which the two lookups by name would let through.
        EXPECT_EQ(envelope->size(), 2u);
        EXPECT_EQ((*envelope)["json_type"], kind.jsonType);
        if (beaconInfo) {
            // For beacon information json_data is a string that itself holds JSON text, so the
            // payload has to be parsed a second time before it can be compared.
            ASSERT_TRUE((*envelope)["json_data"].is_string());
            EXPECT_EQ(JsonUtils::dictionaryFromJsonString((*envelope)["json_data"].get<std::string>()), payload);
        } else {
            // The library counts 1002 and 1002.0 as equal, so the integer check is what rejects a
            // code written as a float.
            EXPECT_TRUE((*envelope)["json_data"].is_number_integer());
            EXPECT_EQ((*envelope)["json_data"], kind.code);
        }

        EXPECT_EQ(BeaconScannerData::getReceiveJsonDataType(text), kind.code);
        // One line in total means that building the text logged nothing and classifying it logged
        // its result. The check comes before the constructor call below, so nothing logged there
        // can count.
        EXPECT_EQ(log.lines(), std::vector<std::string>{notifTypeLine(kind.code)});

        if (kind.constructor != nullptr) {
            EXPECT_EQ(kind.constructor(), text);
        }
    }
}

TEST(BeaconScannerData, SimpleKindIsOnePrettyPrintedEnvelope)
{
    // The whole text is compared here, which fixes the two-space indent and json_type before
    // json_data; the table test parses the text and would miss both.
    EXPECT_EQ(BeaconScannerData::getSentJsonForBleTurnOn(),
              "{\n  \"json_type\": \"json_type_bluetooth_turn_on\",\n  \"json_data\": 1002\n}");
}

TEST(BeaconScannerData, PayloadIsIgnoredForSimpleKinds)
{
    EXPECT_EQ(BeaconScannerData::getSentJsonForType(1005, JsonValue::object({{"x", 1}})),
              BeaconScannerData::getSentJsonForVimaExit());
}

TEST(BeaconScannerData, CodesOutsideTheTableBuildNothing)
{
    // 1000 and 1013 are the direct neighbours of the table's range 1001 to 1012, while 0 and
    // UINT64_MAX are the ends of the type.
    for (std::uint64_t code : {std::uint64_t{1000}, std::uint64_t{0}, std::uint64_t{1013}, UINT64_MAX}) {
        LogCapture log;
        EXPECT_FALSE(BeaconScannerData::getSentJsonForType(code, std::nullopt)) << code;
        EXPECT_FALSE(BeaconScannerData::getSentJsonForType(code, JsonValue::array())) << code;
        // Two calls give two lines, so the error is logged with and without a payload.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{"sent type error!", "sent type error!"})) << code;
    }
}

TEST(BeaconScannerData, BeaconInformationWithoutPayloadBuildsNothing)
{
    EXPECT_FALSE(BeaconScannerData::getSentJsonForType(1001, std::nullopt));
}

struct ClassificationCase {
    const char* label;
    // No value and an empty string are different inputs: the first logs no parse failure, the
    // second does.
    std::optional<std::string> text;
    std::uint64_t expected;
    // True where a parse failure line is expected ahead of the type line, which gives two lines
    // instead of one.
    bool parseFails;
};

// Classification goes by json_type alone and matches it exactly. In the row where json_data says
// 1002 but json_type names the alive answer, the result is 1008, and a missing json_data does no
// harm. An envelope inside an array is not looked into.
const ClassificationCase kClassificationCases[] = {
    {"empty object", "{}", 1000, false},
    {"empty array", "[]", 1000, false},
    {"bare number", "5", 1000, false},
    {"bare string", "\"json_type_vima_exit\"", 1000, false},
    {"array holding an envelope", R"([{"json_type":"json_type_vima_exit"}])", 1000, false},
    {"no text", std::nullopt, 1000, false},
    {"empty text", "", 1000, true},
    {"not json", "json_type_vima_exit", 1000, true},
    {"json_type missing", R"({"json_data":1005})", 1000, false},
    {"json_type numeric", R"({"json_type":1005,"json_data":1005})", 1000, false},
    {"json_type null", R"({"json_type":null})", 1000, false},
    {"json_type empty", R"({"json_type":""})", 1000, false},
    {"json_type upper case", R"({"json_type":"JSON_TYPE_VIMA_EXIT","json_data":1005})", 1000, false},
    {"bluetooth status", R"({"json_type":"JSON_TYPE_KEY_BLUETOOT_STATUS","json_data":1})", 1000, false},
    {"json_type alone", R"({"json_type":"json_type_vima_exit"})", 1005, false},
    {"json_data disagrees", R"({"json_data":1002,"json_type":"json_type_vima_alive_answer"})", 1008, false},
    {"extra members", R"({"json_type":"json_type_bluetooth_turn_off_answer","json_data":1012,"x":[]})", 1012, false},
};

TEST(BeaconScannerData, ClassifiesReceivedTexts)
{
    for (const auto& c : kClassificationCases) {
        SCOPED_TRACE(c.label);
        LogCapture log;

        EXPECT_EQ(BeaconScannerData::getReceiveJsonDataType(c.text), c.expected);

        const auto lines = log.lines();
        // This is an assertion because lines.back() and lines.front() below need at least one
        // line.
        ASSERT_EQ(lines.size(), c.parseFails ? 2u : 1u);
        EXPECT_EQ(lines.back(), notifTypeLine(c.expected));
        if (c.parseFails) {
            EXPECT_TRUE(lines.front().starts_with("json parse failed：")) << lines.front();
        }
    }
}

TEST(BeaconScannerData, ReceiveJsonDataOperationsReturnTheEnvelopeAndLogOnlyForTheirType)
{
    const std::string status = R"({"json_type":"JSON_TYPE_KEY_BLUETOOT_STATUS","json_data":1})";
    // An empty array still counts as a payload, unlike nullopt, so the optional holds a text and
    // can be dereferenced.
    const std::string beaconInfo = *BeaconScannerData::getSentJsonForType(1001, JsonValue::array());
    const std::string getBeaconInfo = "[ble scanner]: get beacon info!";

    struct Case {
        // Held by reference, so the strings named in the rows must outlive the table; both are
        // locals declared before it.
        const std::string& text;
        std::optional<JsonValue> (*operation)(const std::optional<std::string>&);
        bool logs;
    };
    const Case cases[] = {
        {status, &BeaconScannerData::getReceiveJsonData_beacon_func, true},
        {status, &BeaconScannerData::getReceiveJsonData_beacon_info, false},
        {beaconInfo, &BeaconScannerData::getReceiveJsonData_beacon_info, true},
        {beaconInfo, &BeaconScannerData::getReceiveJsonData_beacon_func, false},
    };
    // Each text goes through both operations. The parsed value comes back either way, and a
    // mismatch between text and operation only leaves out the log line.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        LogCapture log;
        const auto value = c.operation(c.text);
        EXPECT_EQ(value, JsonValue::parse(c.text));
        EXPECT_EQ(log.lines(), c.logs ? std::vector<std::string>{getBeaconInfo} : std::vector<std::string>{});
    }
}

TEST(BeaconScannerData, ReceiveJsonDataOperationsGiveNoValueForUnreadableText)
{
    LogCapture log;

    EXPECT_FALSE(BeaconScannerData::getReceiveJsonData_beacon_info(std::nullopt));
    EXPECT_FALSE(BeaconScannerData::getReceiveJsonData_beacon_func(std::nullopt));
    EXPECT_TRUE(log.lines().empty());

    EXPECT_FALSE(BeaconScannerData::getReceiveJsonData_beacon_info("{"));
    EXPECT_FALSE(BeaconScannerData::getReceiveJsonData_beacon_func("{"));
    EXPECT_EQ(log.linesStartingWith("json parse failed：").size(), 2u);
    // Together with the count above, this shows that the two parse failures are the only lines
    // logged.
    EXPECT_EQ(log.lines().size(), 2u);

    // The failures above would otherwise still be in the capture when it is checked for being
    // empty.
    log.clear();
    EXPECT_EQ(BeaconScannerData::getReceiveJsonData_beacon_func("[]"), JsonValue::array());
    // A readable text is returned even when it is an array or has an empty json_type; only
    // unreadable text gives no value.
    EXPECT_EQ(BeaconScannerData::getReceiveJsonData_beacon_func(R"({"json_type":""})"),
              JsonValue::object({{"json_type", ""}}));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
