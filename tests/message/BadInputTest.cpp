/*
 * Feeds damaged, oversized and deeply nested texts to the JSON and message readers and checks that
 * they return a value or none without throwing. One table pairs each text with whether it must
 * parse, and the first test runs the readers over each row. The other tests cut a real message at
 * each length and take a value at the nesting limit through copying, comparing and writing.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "message/BeaconScannerData.h"
#include "message/JsonText.h"
#include "message/JsonUtils.h"
#include "support/LogCapture.h"

namespace {

std::string repeat(std::string_view piece, std::size_t times)
{
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Depth 2 gives [[]]. The outermost array counts as a level, so kLimit levels parse and kLimit + 1
// do not.
std::string nestedArrays(std::size_t depth)
{
    return repeat("[", depth) + repeat("]", depth);
}

// Depth 2 gives {"a":{"a":1}}; the number in the middle is not a level. The text has no spaces,
// which the last test relies on when it compares written output with it.
std::string nestedObjects(std::size_t depth)
{
    return repeat(R"({"a":)", depth) + "1" + repeat("}", depth);
}

struct BadInput {
    const char* label;
    std::string text;
    // Whether the text is acceptable JSON as a whole, not whether it is a known message.
    bool parses;
};

const std::size_t kLimit = JsonText::kMaxNestingDepth;

// The NUL rows append '\0' to a std::string, because a NUL inside a plain literal would end the
// text there. The large object repeats one key 1 << 14 = 16384 times before its last entry, so it
// also fixes which duplicate counts. Brackets inside a string must not count as nesting.
std::vector<BadInput> badInputs()
{
    return {
        {"empty", "", false},
        {"blank", " \n\t ", false},
        {"truncated literal", "tru", false},
        {"lone minus", "-", false},
        {"truncated array", "[1,", false},
        {"truncated envelope", R"({"json_type":)", false},
        {"truncated string", R"({"json_type":"json_type_vi)", false},
        {"trailing garbage", R"({"json_type":"json_type_vima_exit"} x)", false},
        {"NUL after a value", std::string(R"({"json_type":"json_type_vima_exit"})") + '\0', false},
        {"NUL inside a string", std::string(R"(["a)") + '\0' + R"(b"])", false},
        {"number out of range", "1e999", false},
        {"long integer", "123456789012345678901234567890", true},
        {"invalid UTF-8 in a string", "{\"json_type\":\"json_type_vima_exit\xFF\"}", false},
        {"invalid UTF-8 outside strings", "\xFF\xFE", false},
        {"overlong UTF-8", "\"\xC0\xAF\"", false},
        {"lone surrogate escape", R"("\uD800")", false},
        {"very large string", "\"" + repeat("a", 1 << 18) + "\"", true},
        {"very large array", "[" + repeat("1,", 1 << 16) + "1]", true},
        {"very large object", "{" + repeat(R"("json_type":"x",)", 1 << 14) + R"("json_type":"json_type_vima_exit"})",
         true},
        {"nesting at the limit", nestedArrays(kLimit), true},
        {"nesting past the limit", nestedArrays(kLimit + 1), false},
        {"deeply nested arrays", nestedArrays(100000), false},
        {"deeply nested objects", nestedObjects(100000), false},
        {"deep unclosed arrays", repeat("[", 100000), false},
        {"brackets inside a string", "[\"" + repeat("[{", 100000) + "\"]", true},
        {"escaped quote before brackets", R"(["\"[[[[", 1])", true},
    };
}

// Every reading operation answers any text with a value or none, writes the
// line it is specified to write, and never throws.
TEST(BadInput, ReadingOperationsNeverThrow)
{
    for (const auto& input : badInputs()) {
        SCOPED_TRACE(input.label);
        // A new capture for each row keeps lines of the previous text out of the counts.
        LogCapture log;

        std::optional<JsonValue> value;
        ASSERT_NO_THROW(value = JsonUtils::dictionaryFromJsonString(input.text));
        EXPECT_EQ(value.has_value(), input.parses);
        // A refused text costs exactly one line, an accepted one none.
        EXPECT_EQ(log.linesStartingWith("json parse failed：").size(), input.parses ? 0u : 1u);

        const std::vector<std::uint8_t> bytes(input.text.begin(), input.text.end());
        // The byte reader has to agree with the text reader on each row.
        ASSERT_NO_THROW(EXPECT_EQ(JsonUtils::dictionaryFromJsonData(bytes).has_value(), input.parses));

        log.clear();
        ASSERT_NO_THROW(BeaconScannerData::dictionaryWithJsonString(input.text));
        // Holds for an empty log too: whatever this reader writes must be its parse failure line.
        EXPECT_EQ(log.linesStartingWith("json解析失败：").size(), log.lines().size());

        log.clear();
        // Starts at a type that no row expects, so the comparison below cannot pass on the
        // starting value.
        JsonDataType type = JsonDataTypeBeaconInfo;
        ASSERT_NO_THROW(type = BeaconScannerData::getReceiveJsonDataType(input.text));
        // Just the very large object meets both conditions: its earlier json_type entries hold
        // "x", and the last one decides the type.
        const auto expectedType = input.text.ends_with(R"("json_type":"json_type_vima_exit"})") && input.parses
                                      ? JsonDataTypeVimaExit
                                      : JsonDataTypeUnknown;
        EXPECT_EQ(type, expectedType);
        EXPECT_EQ(log.lines().back(), "[ble scanner]: notif type = " + std::to_string(expectedType));

        ASSERT_NO_THROW(BeaconScannerData::getReceiveJsonData_beacon_info(input.text));
        ASSERT_NO_THROW(BeaconScannerData::getReceiveJsonData_beacon_func(input.text));
        // Includes parsed values that are not objects, such as the long integer, which conversion
        // and writing must also take.
        if (value) {
            ASSERT_NO_THROW(BeaconScannerData::getBeaconFromDic(*value));
            ASSERT_NO_THROW(JsonUtils::dictionaryToJsonString(*value));
        }
    }
}

// A message cut off anywhere (a lost tail, a short read) is unrecognised,
// never misread.
TEST(BadInput, EveryTruncationOfAMessageIsUnrecognised)
{
    // The quote in the name forces an escape into the text, so a cut can also fall between a
    // backslash and the character it escapes.
    const std::string message = *BeaconScannerData::getSentJsonForType(
        JsonDataTypeBeaconInfo, JsonValue::array({JsonValue::object({{"name", "a\"b"}, {"major", 1}})}));
    LogCapture log;

    // Runs from the empty text to one character short of the whole. This relies on the last
    // character being needed by the JSON; a trailing newline would leave a complete prefix.
    for (std::size_t length = 0; length < message.size(); ++length) {
        const auto prefix = message.substr(0, length);
        ASSERT_EQ(BeaconScannerData::getReceiveJsonDataType(prefix), JsonDataTypeUnknown) << prefix;
    }
    // The uncut message is recognised, so the refusals above come from the cuts.
    EXPECT_EQ(BeaconScannerData::getReceiveJsonDataType(message), JsonDataTypeBeaconInfo);
}

// A value read at the deepest accepted nesting can still be copied, compared
// and written by whoever receives it.
TEST(BadInput, ValueAtTheNestingLimitCanBeHandledFurther)
{
    LogCapture log;
    const auto text = nestedObjects(kLimit);
    const auto value = JsonUtils::dictionaryFromJsonString(text);
    ASSERT_TRUE(value);

    const JsonValue copy = *value;
    EXPECT_EQ(copy, *value);
    // Equality with the input also fixes the writer's compact form, without spaces or line breaks.
    EXPECT_EQ(JsonUtils::JSONStringFromParameters(copy), text);
}

}  // namespace
