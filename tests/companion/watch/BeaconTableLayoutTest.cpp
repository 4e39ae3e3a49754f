/*
 * Checks how beacon rows are laid out for a given terminal width and how past RSSI values become a
 * line of blocks. Publications are fed into an RssiHistory, which tableLines() can take to draw
 * its last column. The table tests compare the header's titles and the length of the lines; the
 * history tests read the sparkline of one beacon directly. Widths are measured in code points,
 * because a block character takes several bytes.
 */
#include <cstdint>
#include <limits>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion/watch/BeaconTable.h"
#include "companion/watch/RssiHistory.h"

namespace {

// Skips UTF-8 continuation bytes, those of the form 10xxxxxx. "▁" is three bytes long and counts
// as one.
std::size_t codePoints(const std::string& text)
{
    std::size_t count = 0;
    for (char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0U) == 0x80U ? 0 : 1;
    }
    return count;
}

// Splits at runs of white space, so padding disappears, but a cell that holds spaces comes back as
// several words.
std::vector<std::string> words(const std::string& line)
{
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string word; in >> word;) {
        out.push_back(word);
    }
    return out;
}

// The fixed scan time of 1000 makes the age in a table equal to its "now" minus 1000, and
// proximity 2 is shown as Near.
BeaconRow beacon(std::int64_t minor, std::optional<std::int64_t> rssi, std::string name = "Lobby")
{
    BeaconRow row;
    row.proximityUUID = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
    row.major = 1;
    row.minor = minor;
    row.name = std::move(name);
    row.rssi = rssi;
    row.distance = 1.25;
    row.proximity = 2;
    row.scanTime = 1000.0;
    return row;
}

// A terminal width and the column titles that fit it, in order.
struct WidthRow {
    std::size_t width;
    std::vector<std::string> titles;
};

// GoogleTest finds this by its name and prints it for a failing parameter instead of the raw
// bytes.
void PrintTo(const WidthRow& row, std::ostream* os)
{
    *os << row.width << " columns";
}

class TableWidthTest : public ::testing::TestWithParam<WidthRow> {};

TEST_P(TableWidthTest, EveryLineFitsAndTheLeastTellingColumnsGoFirst)
{
    const auto& row = GetParam();
    RssiHistory history;
    // One name has to be shortened and the other fits, so lines of both kinds are measured.
    const std::vector<BeaconRow> rows = {beacon(1, -60, "A name much longer than sixteen"), beacon(2, -90)};
    // Gives the history column samples to draw, so that its width counts in the lines measured
    // below.
    for (int i = 0; i < 30; ++i) {
        history.addPublication(rows);
    }
    const auto lines = BeaconTable::tableLines(rows, 1003.0, row.width, &history);

    // The header and one line for each beacon.
    ASSERT_EQ(lines.size(), 3U);
    auto titles = words(lines[0]);
    // "RSSI HISTORY" is one title of two words.
    if (!titles.empty() && titles.back() == "HISTORY") {
        // Joins the two words again so that the list compares column by column.
        titles.pop_back();
        titles.back() += " HISTORY";
    }
    EXPECT_EQ(titles, row.titles);
    for (const auto& line : lines) {
        EXPECT_LE(codePoints(line), row.width) << line;
    }
}

// Read downwards, the columns go in this order: age, zone, distance, UUID, minor, major and at
// last the history. 74 and 73 are neighbours on either side of the first step: one column less and
// the age is gone.
INSTANTIATE_TEST_SUITE_P(
    Widths, TableWidthTest,
    ::testing::Values(
        WidthRow{200, {"UUID", "MAJOR", "MINOR", "NAME", "RSSI", "DIST(m)", "ZONE", "AGE(s)", "RSSI HISTORY"}},
        WidthRow{80, {"UUID", "MAJOR", "MINOR", "NAME", "RSSI", "DIST(m)", "ZONE", "AGE(s)", "RSSI HISTORY"}},
        WidthRow{74, {"UUID", "MAJOR", "MINOR", "NAME", "RSSI", "DIST(m)", "ZONE", "AGE(s)", "RSSI HISTORY"}},
        WidthRow{73, {"UUID", "MAJOR", "MINOR", "NAME", "RSSI", "DIST(m)", "ZONE", "RSSI HISTORY"}},
        WidthRow{66, {"UUID", "MAJOR", "MINOR", "NAME", "RSSI", "DIST(m)", "RSSI HISTORY"}},
        WidthRow{56, {"UUID", "MAJOR", "MINOR", "NAME", "RSSI", "RSSI HISTORY"}},
        WidthRow{48, {"MAJOR", "MINOR", "NAME", "RSSI", "RSSI HISTORY"}},
        WidthRow{39, {"MAJOR", "NAME", "RSSI", "RSSI HISTORY"}},
        WidthRow{33, {"NAME", "RSSI", "RSSI HISTORY"}},
        WidthRow{27, {"NAME", "RSSI"}}),
    [](const auto& info) { return std::to_string(info.param.width) + "Columns"; });

TEST(BeaconTableLayout, EightyColumnsShortenUuidAndNameAndKeepTheirStart)
{
    RssiHistory history;
    const std::vector<BeaconRow> rows = {beacon(1, -60, "A name much longer than sixteen")};
    history.addPublication(rows);
    const auto lines = BeaconTable::tableLines(rows, 1003.0, 80, &history);

    const auto cells = words(lines[1]);
    ASSERT_GE(cells.size(), 2U);
    // The start of a UUID is kept and a tilde marks the cut, so beacons whose UUIDs begin
    // differently can still be told apart.
    EXPECT_TRUE(cells[0].starts_with("E2C56DB5-")) << lines[1];
    EXPECT_TRUE(cells[0].ends_with("~")) << lines[1];
    EXPECT_NE(lines[1].find("A name"), std::string::npos) << lines[1];
    // The name's last word lies beyond the cut, while its beginning is still there.
    EXPECT_EQ(lines[1].find("sixteen"), std::string::npos) << lines[1];
    EXPECT_NE(lines[1].find(" 3.0 "), std::string::npos) << "the age: " << lines[1];
}

TEST(BeaconTableLayout, UnlimitedWidthShowsEverythingWhole)
{
    const std::vector<BeaconRow> rows = {beacon(7, -61, "Kitchen")};
    // The largest size stands for no limit, and a null history leaves out the RSSI HISTORY column.
    const auto lines = BeaconTable::tableLines(rows, 1002.5, std::numeric_limits<std::size_t>::max(), nullptr);

    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(words(lines[0]),
              (std::vector<std::string>{"UUID", "MAJOR", "MINOR", "NAME", "RSSI", "DIST(m)", "ZONE", "AGE(s)"}));
    // The age is 1002.5 - 1000 = 2.5, and both the UUID and the name are whole.
    EXPECT_EQ(words(lines[1]), (std::vector<std::string>{"E2C56DB5-DFFB-48D2-B060-D0F5A71096E0", "1", "7", "Kitchen",
                                                          "-61", "1.25", "Near", "2.5"}));
}

// RSSI values and the block each is drawn with.
struct BlockRow {
    std::optional<std::int64_t> rssi;
    const char* block;
};

void PrintTo(const BlockRow& row, std::ostream* os)
{
    *os << (row.rssi ? std::to_string(*row.rssi) : std::string("none"));
}

class RssiBlockTest : public ::testing::TestWithParam<BlockRow> {};

TEST_P(RssiBlockTest, OneScaleFromMinusHundredToMinusForty)
{
    EXPECT_EQ(RssiHistory::block(GetParam().rssi), GetParam().block);
}

// The expected blocks fit (rssi + 100) * 7 / 60 rounded to a level from 0 to 7: -96 gives 0.47 and
// stays at 0, -95 gives 0.58 and becomes 1, -45 gives 6.4 and -44 gives 6.53, hence 6 and 7.
// Values beyond the ends keep the end's block; 127 and a missing value are blank.
INSTANTIATE_TEST_SUITE_P(Levels, RssiBlockTest,
                         ::testing::Values(BlockRow{-120, "▁"}, BlockRow{-100, "▁"}, BlockRow{-96, "▁"},
                                           BlockRow{-95, "▂"}, BlockRow{-70, "▅"}, BlockRow{-45, "▇"}, BlockRow{-44, "█"},
                                           BlockRow{-40, "█"}, BlockRow{-10, "█"}, BlockRow{127, " "},
                                           BlockRow{std::nullopt, " "}),
                         [](const auto& info) {
                             // A test name may not hold a minus sign, so -120 becomes Minus120 and
                             // 127 becomes Plus127.
                             const auto& rssi = info.param.rssi;
                             return !rssi ? std::string("None")
                                          : (*rssi < 0 ? "Minus" : "Plus") + std::to_string(*rssi < 0 ? -*rssi : *rssi);
                         });

TEST(RssiHistory, OneBlockPerPublicationOldestFirstWithGapsWhereTheBeaconWasMissing)
{
    RssiHistory history;
    history.addPublication({beacon(1, -100), beacon(2, -40)});
    // The second beacon is left out here to make the gap checked below.
    history.addPublication({beacon(1, -70)});
    history.addPublication({beacon(1, -40), beacon(2, -40)});

    // The row passed in only says which beacon is meant; its own RSSI of 0 is not drawn.
    EXPECT_EQ(history.sparkline(beacon(1, 0), 10), "▁▅█");
    // The missed publication stays as a space, so blocks in the same place belong to the same
    // publication for both beacons.
    EXPECT_EQ(history.sparkline(beacon(2, 0), 10), "█ █");
    EXPECT_EQ(history.sparkline(beacon(1, 0), 2), "▅█") << "the newest samples when narrow";
    EXPECT_EQ(history.sparkline(beacon(3, 0), 10), "") << "never published";
}

TEST(RssiHistory, TheSameBeaconWhateverTheCaseOfItsUuidAndNoneForARowWithoutAnId)
{
    RssiHistory history;
    auto upper = beacon(1, -40);
    upper.proximityUUID = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
    auto lower = beacon(1, -40);
    lower.proximityUUID = "e2c56db5-dffb-48d2-b060-d0f5a71096e0";
    auto anonymous = beacon(2, -40);
    // Without a major the row has no complete id, and its samples could not be kept apart from
    // those of another such row.
    anonymous.major.reset();
    history.addPublication({upper, anonymous});
    history.addPublication({lower, anonymous});

    // Two blocks: the samples under the upper-case and the lower-case UUID joined one history.
    EXPECT_EQ(history.sparkline(upper, 10), "██");
    EXPECT_EQ(history.sparkline(anonymous, 10), "") << "shown, but not told from another";
}

TEST(RssiHistory, KeepsABoundedHistoryAndForgetsBeaconsGoneForAllOfIt)
{
    RssiHistory history;
    history.addPublication({beacon(1, -50), beacon(2, -50)});
    // Enough publications to push the first one out. The first beacon's -50 is then gone, and the
    // second beacon is in none of the samples still kept.
    for (std::size_t i = 0; i < RssiHistory::kSamplesKept + 5; ++i) {
        history.addPublication({beacon(1, -100)});
    }
    std::string lowest;
    for (std::size_t i = 0; i < RssiHistory::kSamplesKept; ++i) {
        // Appended as a string because the block is several bytes long and cannot be repeated as a
        // single char.
        lowest += "▁";
    }
    // The width asked for is generous, so the number of samples kept is what limits the line.
    EXPECT_EQ(history.sparkline(beacon(1, 0), 1000), lowest);
    // Empty rather than a row of blanks: the beacon itself has been forgotten.
    EXPECT_EQ(history.sparkline(beacon(2, 0), 1000), "");
}

}  // namespace
