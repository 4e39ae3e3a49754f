/*
 * Compares JsonText::parse with JsonValue::parse, which serves as the reference for both values
 * and error texts. The result is a variant that holds either the value or the error description,
 * so each test first checks which one it got. Valid texts are compared as values and as written
 * text, invalid ones by their message. A last test reads one very large object and looks at the
 * places of its members.
 */
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "message/JsonText.h"

namespace {

struct ReadCase {
    const char* name;
    std::string text;
};

// GoogleTest finds this function by argument lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const ReadCase& row, std::ostream* out)
{
    *out << row.name;
}

class JsonReaderMatchesTheParser : public ::testing::TestWithParam<ReadCase> {};

// The reader must build exactly what the parser's own builder builds: the
// same values, members in the same order, a repeated key in its first place
// with its last value.
TEST_P(JsonReaderMatchesTheParser, SameValueAndSameWrittenText)
{
    const auto& text = GetParam().text;
    const auto expected = JsonValue::parse(text);
    auto result = JsonText::parse(text);
    // The message is evaluated only when the assertion fails, which is when the variant holds the
    // string.
    ASSERT_TRUE(std::holds_alternative<JsonValue>(result)) << std::get<std::string>(result);
    const auto& value = std::get<JsonValue>(result);
    EXPECT_EQ(value, expected);
    // Equality treats 1000 and 1000.0 as the same number, but dump() writes them differently, so
    // this also catches a changed number kind.
    EXPECT_EQ(value.dump(), expected.dump());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonReaderMatchesTheParser,
    ::testing::Values(
        ReadCase{"Scalar", "5"}, ReadCase{"NegativeAndFloat", "[-3, 2.5, 1e3, 18446744073709551615]"},
        ReadCase{"Literals", "[true, false, null]"}, ReadCase{"EmptyContainers", R"({"a":{},"b":[],"c":[{}]})"},
        ReadCase{"MembersInTextOrder", R"({"z":1,"a":2,"m":{"y":3,"b":4}})"},
        ReadCase{"RepeatedKeyKeepsFirstPlaceAndLastValue", R"({"k":1,"j":2,"k":3})"},
        ReadCase{"RepeatedKeyInNestedObjects", R"([{"a":1,"a":{"a":2,"a":3}},{"a":4}])"},
        ReadCase{"Envelope", "{\n  \"json_type\" : \"json_type_vima_exit\",\n  \"json_data\" : 1005\n}"},
        ReadCase{"EscapesAndUnicode", R"({"\u00e9\n":"\ud83d\ude00","":""})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(JsonReader, ErrorsAreTheParserDescriptions)
{
    for (const std::string text : {"", "{\"a\":", "[1,]", "{\"a\" 1}", "1 2"}) {
        std::string expected;
        try {
            const auto parsed = JsonValue::parse(text);
            // Without this, a text the parser accepts would leave the expected description empty
            // and blur the cause of the failure.
            ADD_FAILURE() << "parsed: " << parsed.dump();
        } catch (const JsonValue::exception& error) {
            expected = error.what();
        }
        const auto result = JsonText::parse(text);
        ASSERT_TRUE(std::holds_alternative<std::string>(result)) << text;
        EXPECT_EQ(std::get<std::string>(result), expected);
    }
}

// The shape that made reading quadratic: one object with 100,000 members.
TEST(JsonReader, AnObjectWithAHundredThousandMembersKeepsThemAll)
{
    std::string text = "{";
    for (int i = 0; i < 100000; ++i) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
    }
    // Each round of the loop ends with a comma, so this part starts without one. It repeats k7 on
    // purpose.
    text += R"("json_type":"json_type_vima_exit","k7":-1})";
    const auto result = JsonText::parse(text);
    ASSERT_TRUE(std::holds_alternative<JsonValue>(result));
    const auto& value = std::get<JsonValue>(result);
    // 100,000 numbered keys and json_type make 100,001; the second k7 replaces a value and adds no
    // member.
    ASSERT_EQ(value.size(), 100001U);
    EXPECT_EQ(value.begin().key(), "k0");
    EXPECT_EQ(value.at("k7"), -1);
    // If the repeated k7 had been moved to the end, it would stand here instead of json_type.
    EXPECT_EQ((--value.end()).key(), "json_type");
}

}  // namespace
