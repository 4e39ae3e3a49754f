/*
 * Checks that extreme values cannot break the layout: numbers are shortened to their column's
 * width, hostile rows stay on one line, and a long list is cut to the screen's height.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion/watch/BeaconTable.h"
#include "companion/watch/TerminalText.h"

namespace {

// The last argument is the width. 1e308 written out would take over 300 digits, so it turns to an
// exponent. An integer too large for five places shows the bound it passes: 123456 becomes
// ">9999", and -123456 becomes "<-999".
TEST(TerminalText, NumbersKeepToTheirColumn)
{
    EXPECT_EQ(TerminalText::number(1.2345, 2, 8), "1.23");
    EXPECT_EQ(TerminalText::number(1e308, 2, 8), "1e+308");
    EXPECT_EQ(TerminalText::number(-1e308, 1, 7), "-1e+308");
    EXPECT_EQ(TerminalText::integer(-59, 5), "-59");
    EXPECT_EQ(TerminalText::integer(123456, 5), ">9999");
    EXPECT_EQ(TerminalText::integer(-123456, 5), "<-999");
}

TEST(BeaconTableText, AHostileBeaconFitsItsRow)
{
    BeaconRow row;
    row.proximityUUID = "00000000-0000-0000-0000-000000000001";
    row.major = 1;
    // The largest 64-bit value; the fields below are just as extreme, so several columns are under
    // pressure in one row.
    row.minor = 9223372036854775807;
    row.name = "x\n\x1b[2J\xE2\x80\xAE";
    row.rssi = -9223372036854775807;
    row.distance = 1e308;
    row.proximity = 77777777777;
    row.scanTime = -1e308;
    constexpr std::size_t kWidth = 120;
    const auto lines = BeaconTable::tableLines({row}, 1700000000.0, kWidth, nullptr);
    ASSERT_EQ(lines.size(), 2U);
    // Counts bytes, which are never fewer than the code points, so the check is at least as strict
    // as the width asks.
    EXPECT_LE(lines[1].size(), kWidth) << lines[1];
    EXPECT_EQ(lines[1].find('\n'), std::string::npos);
    EXPECT_EQ(lines[1].find('\x1b'), std::string::npos);
    EXPECT_NE(lines[1].find("x\\n\\x1b[2J\\u202e"), std::string::npos) << lines[1];
    EXPECT_LT(BeaconTable::plainLine(row, 1700000000.0).size(), 200U);
}

TEST(BeaconTableText, AHundredThousandBeaconsFitTheScreen)
{
    std::vector<BeaconRow> rows(100000);
    // The last argument limits the lines to 20: the header, 18 beacons and the count line, which
    // leaves 100000 - 18 = 99982 unseen.
    const auto lines = BeaconTable::tableLines(rows, 0.0, 80, nullptr, 20);
    ASSERT_EQ(lines.size(), 20U);
    EXPECT_EQ(lines.back(), "... and 99982 more");
    EXPECT_EQ(BeaconTable::tableLines(std::vector<BeaconRow>(19), 0.0, 80, nullptr, 20).size(), 20U) << "all fit: no count line";
}

}  // namespace
