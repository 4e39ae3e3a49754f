/*
 * Checks how beacon data and received messages become text for a terminal or a JSON line. The
 * escaping cases come first, as a table run through one parameterised test, followed by the column
 * limits for text and numbers. The later tests feed extreme rows through BeaconTable, where
 * escaping and limits have to work together, and the last one checks that JSON escaping leaves the
 * parsed value unchanged.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BeaconTable.h"
#include "ReceivedMessage.h"
#include "TerminalText.h"
#include "message/BeaconScannerData.h"

namespace {

struct EscapeCase {
    // Also becomes the test name suffix, so GoogleTest needs it unique and made of letters, digits
    // or underscores.
    const char* name;
    std::string text;
    std::string shown;
};

// GoogleTest finds this by argument-dependent lookup, so a parameter is printed by its name and
// not as raw control bytes.
void PrintTo(const EscapeCase& row, std::ostream* out)
{
    *out << row.name;
}

class TerminalTextEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(TerminalTextEscapes, ShowsControlsInAVisibleForm)
{
    EXPECT_EQ(TerminalText::escaped(GetParam().text), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Characters, TerminalTextEscapes,
    ::testing::Values(
        EscapeCase{"PlainTextKept", "Lobby \xC3\xA9 \xE2\x82\xAC", "Lobby \xC3\xA9 \xE2\x82\xAC"},
        EscapeCase{"ForgedLogLine", "x\n2026-01-01 00:00:00.000 beacon-scanner[1:1] [IPC] x",
                   "x\\n2026-01-01 00:00:00.000 beacon-scanner[1:1] [IPC] x"},
        EscapeCase{"C0", std::string("\x1b[2J\a\b\v\f\r\t", 10) + std::string(1, '\0'),
                   "\\x1b[2J\\x07\\x08\\x0b\\x0c\\r\\t\\x00"},
        EscapeCase{"Del", "a\x7f", "a\\x7f"},
        EscapeCase{"C1", "\xC2\x85\xC2\x9B" "1m", "\\u0085\\u009b1m"},
        EscapeCase{"Separators", "\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},
        EscapeCase{"BidiControls", "\xE2\x80\xAE" "evil\xE2\x81\xA6\xE2\x80\x8F", "\\u202eevil\\u2066\\u200f"},
        EscapeCase{"BackslashDoubled", "a\\nb", "a\\\\nb"},
        EscapeCase{"InvalidUtf8", "\xFF\xC3", "\\xff\\xc3"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TerminalText, CutsToTheColumnsWithATilde)
{
    EXPECT_EQ(TerminalText::escapedWithin("abcdef", 6), "abcdef");
    EXPECT_EQ(TerminalText::escapedWithin("abcdefg", 6), "abcde~");
    // Columns are counted, not bytes: each character here takes two bytes but one column.
    EXPECT_EQ(TerminalText::escapedWithin("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9~");
    // The tilde leaves three columns; "ab" uses two, and the two-column \n no longer fits.
    EXPECT_EQ(TerminalText::escapedWithin("ab\ncd", 4), "ab~") << "an escape is cut whole";
}

TEST(TerminalText, NumbersKeepToTheirColumn)
{
    EXPECT_EQ(TerminalText::number(1.2345, 2, 8), "1.23");
    // Fixed notation would need over 300 digits, so the exponent form is expected.
    EXPECT_EQ(TerminalText::number(1e308, 2, 8), "1e+308");
    EXPECT_EQ(TerminalText::number(-1e308, 1, 7), "-1e+308");
    EXPECT_EQ(TerminalText::integer(-59, 5), "-59");
    // An integer too wide becomes a bound that fills the column: ">" plus four nines makes five.
    EXPECT_EQ(TerminalText::integer(123456, 5), ">9999");
    EXPECT_EQ(TerminalText::integer(-123456, 5), "<-999");
}

TEST(BeaconTableText, AHostileBeaconFitsItsRow)
{
    BeaconRow row;
    row.proximityUUID = "00000000-0000-0000-0000-000000000001";
    row.major = 1;
    row.minor = 9223372036854775807;
    row.name = "x\n\x1b[2J\xE2\x80\xAE";
    row.rssi = -9223372036854775807;
    row.distance = 1e308;
    row.proximity = 77777777777;
    row.scanTime = -1e308;
    constexpr std::size_t kWidth = 120;
    const auto lines = BeaconTable::tableLines({row}, 1700000000.0, kWidth, nullptr);
    ASSERT_EQ(lines.size(), 2U);
    // size() counts bytes, which equal columns here because the escaped name is ASCII.
    EXPECT_LE(lines[1].size(), kWidth) << lines[1];
    EXPECT_EQ(lines[1].find('\n'), std::string::npos);
    EXPECT_EQ(lines[1].find('\x1b'), std::string::npos);
    EXPECT_NE(lines[1].find("x\\n\\x1b[2J\\u202e"), std::string::npos) << lines[1];
    EXPECT_LT(BeaconTable::plainLine(row, 1700000000.0).size(), 200U);
}

TEST(BeaconTableText, AHundredThousandBeaconsFitTheScreen)
{
    std::vector<BeaconRow> rows(100000);
    const auto lines = BeaconTable::tableLines(rows, 0.0, 80, nullptr, 20);
    ASSERT_EQ(lines.size(), 20U);
    // One header, 18 beacons and this line make 20, leaving 100000 - 18 = 99982.
    EXPECT_EQ(lines.back(), "... and 99982 more");
    EXPECT_EQ(BeaconTable::tableLines(std::vector<BeaconRow>(19), 0.0, 80, nullptr, 20).size(), 20U) << "all fit: no count line";
}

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
    // U+2028 and U+202E share these two leading bytes, so one search covers both.
    EXPECT_EQ(line.find("\xE2\x80"), std::string::npos) << line;
    EXPECT_NE(line.find("\\u007f\\u009b\\u2028\\u202e"), std::string::npos) << line;
    const auto value = JsonValue::parse(line);
    EXPECT_EQ(value.at("text").get<std::string>(), "{\"json_type\":\"" + name + "\"}");
}

}  // namespace
