/*
 * Checks the functions that write and read JSON text, in JsonUtils and in BeaconScannerData, side
 * by side. The writers differ in layout and in which values they refuse; the readers differ in
 * which top levels they accept and in the log line for a failure. Each test passes the same kind
 * of input to the related functions and compares their results. Where logging matters, a
 * LogCapture is open before the calls, and silence is checked as strictly as a line.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "message/BeaconScannerData.h"
#include "message/JsonUtils.h"
#include "support/LogCapture.h"

namespace {

// U+FFFD in UTF-8, the character written in place of bytes that are not valid text.
const std::string kReplacementCharacter = "\xEF\xBF\xBD";

TEST(JsonUtils, WritesPrettyUtf8TextWithMembersInTheOrderAdded)
{
    // Added in reverse alphabetical order, so a writer that sorted its members would fail.
    JsonValue value = JsonValue::object();
    value["zeta"] = "café";
    value["alpha"] = JsonValue::array({1, 2});

    const auto text = JsonUtils::dictionaryToJsonString(value);

    ASSERT_TRUE(text);
    EXPECT_EQ(*text, "{\n  \"zeta\": \"café\",\n  \"alpha\": [\n    1,\n    2\n  ]\n}");
}

TEST(JsonUtils, JsonStringFromParametersIsCompactAndLogsTheText)
{
    LogCapture log;
    JsonValue value = JsonValue::object();
    value["b"] = 1;
    value["a"] = JsonValue::array({"x", 2.5});

    const auto text = JsonUtils::JSONStringFromParameters(value);

    ASSERT_TRUE(text);
    EXPECT_EQ(*text, R"({"b":1,"a":["x",2.5]})");
    // The log holds the same compact text that is returned, behind a fixed prefix.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"json data = " + *text});
}

// The strict writers refuse what JSON cannot express instead of writing
// something else; the envelope writer never fails.
TEST(JsonUtils, StrictWritersRefuseValuesJsonCannotHold)
{
    const JsonValue nan = JsonValue::object({{"d", std::numeric_limits<double>::quiet_NaN()}});
    const JsonValue nestedInfinity = JsonValue::array({JsonValue::object({{"d", HUGE_VAL}})});
    // A valid JSON value, but the strict writers accept only an object or an array at the top.
    const JsonValue scalar = 5;
    const JsonValue binary = JsonValue::object({{"b", JsonValue::binary({1, 2})}});

    for (const auto& value : {nan, nestedInfinity, scalar, binary}) {
        LogCapture log;
        EXPECT_FALSE(JsonUtils::JSONStringFromParameters(value)) << value.dump();
        EXPECT_FALSE(BeaconScannerData::dictionaryToJson(value)) << value.dump();
        // A refusal is silent, so the caller learns of it only from the missing value.
        EXPECT_TRUE(log.lines().empty());
        EXPECT_TRUE(JsonUtils::dictionaryToJsonString(value));
    }
    // An array is an accepted top level, and this strict writer indents its text, unlike
    // JSONStringFromParameters.
    EXPECT_EQ(BeaconScannerData::dictionaryToJson(JsonValue::array({1})), "[\n  1\n]");
}

TEST(JsonUtils, InvalidUtf8InStringsIsReplacedNotThrown)
{
    LogCapture log;
    // FF can never occur in UTF-8, and C3 opens a two-byte character whose second byte is missing.
    // Each becomes one replacement character, so two are expected after "ab".
    const JsonValue value = JsonValue::object({{"name", "ab\xFF\xC3"}});

    const auto pretty = JsonUtils::dictionaryToJsonString(value);
    const auto compact = JsonUtils::JSONStringFromParameters(value);
    const auto strict = BeaconScannerData::dictionaryToJson(value);

    for (const auto& text : {pretty, compact, strict}) {
        ASSERT_TRUE(text);
        // The text is read back because invalid UTF-8 left in the output would make the parse
        // fail.
        const auto back = JsonUtils::dictionaryFromJsonString(text);
        ASSERT_TRUE(back);
        EXPECT_EQ((*back)["name"], "ab" + kReplacementCharacter + kReplacementCharacter);
    }
}

TEST(JsonUtils, ReadersAcceptDifferentTopLevels)
{
    LogCapture log;

    EXPECT_EQ(JsonUtils::dictionaryFromJsonString("5"), JsonValue(5));
    EXPECT_EQ(JsonUtils::dictionaryFromJsonString("\"x\""), JsonValue("x"));
    EXPECT_TRUE(log.lines().empty());

    // This reader wants an object or an array. A bare scalar is valid JSON, yet it is reported in
    // the same way as a parse failure.
    EXPECT_FALSE(BeaconScannerData::dictionaryWithJsonString("5"));
    EXPECT_FALSE(BeaconScannerData::dictionaryWithJsonString("\"x\""));
    ASSERT_EQ(log.linesStartingWith("json解析失败：").size(), 2u);

    // Drops the two refusals above, so that the last check covers just the accepted texts.
    log.clear();
    EXPECT_EQ(BeaconScannerData::dictionaryWithJsonString("[1]"), JsonValue::array({1}));
    EXPECT_EQ(BeaconScannerData::dictionaryWithJsonString(R"({"a":null})"), JsonValue::object({{"a", nullptr}}));
    EXPECT_TRUE(log.lines().empty());
}

TEST(JsonUtils, ParseFailuresLogTheParserDescriptionWithTheFullWidthColon)
{
    LogCapture log;

    // The text stops after the colon, so both readers fail on the same input and differ only in
    // the wording of the log.
    EXPECT_FALSE(JsonUtils::dictionaryFromJsonString("{\"a\":"));
    EXPECT_FALSE(BeaconScannerData::dictionaryWithJsonString("{\"a\":"));

    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 2u);
    // The colon is U+FF1A FULLWIDTH COLON (bytes EF BC 9A).
    EXPECT_TRUE(lines[0].starts_with("json parse failed\uFF1A[json.exception.parse_error")) << lines[0];
    EXPECT_TRUE(lines[1].starts_with("json解析失败\uFF1A[json.exception.parse_error")) << lines[1];
}

TEST(JsonUtils, NoTextGivesNoValueWithoutALogLine)
{
    LogCapture log;

    EXPECT_FALSE(JsonUtils::dictionaryFromJsonString(std::nullopt));
    EXPECT_FALSE(BeaconScannerData::dictionaryWithJsonString(std::nullopt));
    EXPECT_TRUE(log.lines().empty());
}

TEST(JsonUtils, DictionaryFromJsonDataReadsBytesSilently)
{
    LogCapture log;
    const std::string good = R"({"k":"é"})";
    const std::vector<std::uint8_t> bytes(good.begin(), good.end());

    EXPECT_EQ(JsonUtils::dictionaryFromJsonData(bytes), JsonValue::object({{"k", "é"}}));
    EXPECT_EQ(JsonUtils::dictionaryFromJsonData({'7'}), JsonValue(7));
    // No bytes at all is a failure too, but here it leaves no log line.
    EXPECT_FALSE(JsonUtils::dictionaryFromJsonData({}));
    // An FF byte between the braces gives no value: replacement is for writing, while reading
    // refuses it.
    EXPECT_FALSE(JsonUtils::dictionaryFromJsonData({'{', 0xFF, '}'}));
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
