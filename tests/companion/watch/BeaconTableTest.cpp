/*
 * Checks that text received from a beacon or the bus cannot reach the terminal as control
 * characters, whether it is printed as a plain line, in the table or by the display. A test puts a
 * hostile text into an otherwise ordinary row, renders it, looks for the visible escape and then
 * scans the output for control bytes. The table adds a second concern: a name is cut to its column
 * after it has been escaped.
 */
#include "companion/watch/BeaconTable.h"

#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion/watch/WatchDisplay.h"

namespace {

constexpr double kNow = 1700000000.0;
// The table laid out without a width limit: every column at its widest.
constexpr std::size_t kWholeWidth = std::numeric_limits<std::size_t>::max();

// The other fields are plain and the age is zero, so a control byte in the output can only come
// from the name.
BeaconRow rowNamed(std::string name)
{
    BeaconRow row;
    row.proximityUUID = "00000000-0000-0000-0000-000000000001";
    row.major = 1;
    row.minor = 2;
    row.name = std::move(name);
    row.rssi = -59;
    row.distance = 1.0;
    row.proximity = 2;
    row.scanTime = kNow;
    return row;
}

// Repeats a text of several bytes, such as a two-byte letter, which the std::string fill
// constructor cannot do.
std::string repeat(const std::string& text, int times)
{
    std::string result;
    for (int i = 0; i < times; ++i) {
        result += text;
    }
    return result;
}

// True when the text holds a byte a terminal could take as a control: C0,
// DEL, or a C1 control (U+0080..U+009F, C2 80..C2 9F in UTF-8).
bool holdsControl(const std::string& text)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // Zero after the last byte, so a lone C2 at the end is not taken for a C1 control.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0U;
        // The second byte decides: C2 9B is a control, while C2 A0, the no-break space, is
        // ordinary text.
        if (c < 0x20U || c == 0x7FU || (c == 0xC2U && next >= 0x80U && next <= 0x9FU)) {
            return true;
        }
    }
    return false;
}

// A beacon name heard over the air, and what the companion shows of it.
struct NameRow {
    const char* name;
    std::string received;
    std::string shown;
};

void PrintTo(const NameRow& row, std::ostream* os)
{
    *os << row.name << ": received " << ::testing::PrintToString(row.received) << ", shown "
        << ::testing::PrintToString(row.shown);
}

class PrintedNameTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(PrintedNameTest, ControlCharactersAreEscapedVisiblyAndTheRestIsKept)
{
    const NameRow& row = GetParam();
    const std::string line = BeaconTable::plainLine(rowNamed(row.received), kNow);
    // The quotes and the space after them pin down the whole name, so neither a leftover nor a cut
    // goes unnoticed.
    EXPECT_NE(line.find("name=\"" + row.shown + "\" "), std::string::npos) << line;
    EXPECT_FALSE(holdsControl(line));
}

// Some literals are split because a hex escape takes every hex digit that follows: "\x07b" would
// be one character. The NUL row gives its length, or the string would end before the zero. A C1
// pair is shown by its code point, a stray C2 by its byte.
INSTANTIATE_TEST_SUITE_P(
    Names, PrintedNameTest,
    ::testing::Values(NameRow{"EscapeSequence", "\x1b[2JLobby", "\\x1b[2JLobby"},
                      NameRow{"BellAndBackspace", "a\x07" "b\x08" "c", "a\\x07b\\x08c"},
                      NameRow{"LineBreaks", "Lobby\r\nfake line", "Lobby\\r\\nfake line"},
                      NameRow{"Tab", "a\tb", "a\\tb"}, NameRow{"Nul", std::string("a\0b", 3), "a\\x00b"},
                      NameRow{"Delete", "a\x7f", "a\\x7f"},
                      NameRow{"C1ControlSequenceIntroducer", "\xc2\x9b" "2JLobby", "\\u009b2JLobby"},
                      NameRow{"FirstAndLastC1", "\xc2\x80" "a\xc2\x9f", "\\u0080a\\u009f"},
                      NameRow{"NoBreakSpaceIsKept", "a\xc2\xa0" "b", "a\xc2\xa0" "b"},
                      NameRow{"AccentsAndEmojiAreKept", "Caf\xc3\xa9 \xe2\x98\x95", "Caf\xc3\xa9 \xe2\x98\x95"},
                      NameRow{"LeadByteAtTheEnd", "a\xc2", "a\\xc2"}),
    [](const auto& info) { return std::string(info.param.name); });

// The table's name column is 16 code points wide.
class NameColumnTest : public ::testing::TestWithParam<NameRow> {};

TEST_P(NameColumnTest, IsCutOnACodePointWithATildeAfterCleaning)
{
    const NameRow& row = GetParam();
    // No limit on the line, so the name column's own width is the only thing that cuts.
    const auto lines = BeaconTable::tableLines({rowNamed(row.received)}, kNow, kWholeWidth, nullptr);
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_NE(lines[1].find(" " + row.shown + " "), std::string::npos) << lines[1];
    EXPECT_FALSE(holdsControl(lines[1]));
}

// Escaping comes before cutting, and 15 code points remain beside the tilde. Twenty ESC bytes
// become four characters each: three fill 12, a fourth would need 16, so it is left out whole.
// Likewise two of the six-character C1 escapes fit and a third does not.
INSTANTIATE_TEST_SUITE_P(
    Names, NameColumnTest,
    ::testing::Values(NameRow{"FitsExactly", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
                      NameRow{"Ascii", "ABCDEFGHIJKLMNOPQRST", "ABCDEFGHIJKLMNO~"},
                      NameRow{"TwoByteCodePoints", repeat("\xc3\xa9", 20), repeat("\xc3\xa9", 15) + "~"},
                      NameRow{"Controls", repeat("\x1b", 20), repeat("\\x1b", 3) + "~"},
                      NameRow{"C1Controls", repeat("\xc2\x9b", 20), repeat("\\u009b", 2) + "~"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BeaconTableTest, EveryTextFromTheBusIsCleaned)
{
    BeaconRow row = rowNamed("\x1b]0;title\x07");
    // The UUID is text from the bus as well, so it must be escaped like the name.
    row.proximityUUID = "\x1b[31m00000000-0000-0000-0000-000000000001";
    EXPECT_FALSE(holdsControl(BeaconTable::plainLine(row, kNow)));
    for (const auto& line : BeaconTable::tableLines({row}, kNow, kWholeWidth, nullptr)) {
        EXPECT_FALSE(holdsControl(line)) << line;
    }
}

TEST(BeaconTableTest, PublicationOutsideATerminalCarriesNoControlFromTheAir)
{
    std::ostringstream out;
    // False means that the output is no terminal, so the publication is written as plain lines.
    WatchDisplay display(out, false);
    display.showPublication({rowNamed("\x1b[2J\x1b[HFake"), rowNamed("\xc2\x9b" "31mRed")});
    const std::string text = out.str();
    EXPECT_NE(text.find("name=\"\\x1b[2J\\x1b[HFake\""), std::string::npos) << text;
    std::string withoutLineEnds = text;
    // The line ends are the display's own and count as C0 controls for holdsControl(), so they are
    // taken out first. The names hold none, so nothing from the air is hidden by this.
    std::erase(withoutLineEnds, '\n');
    EXPECT_FALSE(holdsControl(withoutLineEnds)) << text;
}

}  // namespace
