/*
 * Checks how text becomes a log line: escaping of control and direction characters, the bound on a
 * value's length, and digit grouping. The table calls LogText::escaped directly in both of its
 * modes, while the line tests go through Log and read the result from a LogCapture. Together they
 * fix the division of work: arguments are escaped and cut, the format text is written as it
 * stands, and an argument wrapped in Log::lines keeps its line feeds but nothing else that is
 * escaped.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/Log.h"
#include "core/LogText.h"
#include "support/LogCapture.h"

using platform::Log;
using platform::LogText;

namespace {

struct EscapeRow {
    const char* name;
    std::string value;
    std::string escaped;            // a value from outside
    std::string escapedKeepingLines;  // text of ours that spans lines
};

void PrintTo(const EscapeRow& row, std::ostream* out)
{
    *out << row.name;
}

class LogTextTest : public ::testing::TestWithParam<EscapeRow> {};

TEST_P(LogTextTest, EscapesWhatCouldStartALineOrDriveATerminal)
{
    const auto& row = GetParam();
    EXPECT_EQ(LogText::escaped(row.value), row.escaped);
    // The second mode spares the line feed alone: in "a\nb\r\nc" both line feeds stay, while the
    // carriage return still becomes \r.
    EXPECT_EQ(LogText::escaped(row.value, true), row.escapedKeepingLines);
}

INSTANTIATE_TEST_SUITE_P(
    Values, LogTextTest,
    ::testing::Values(
        EscapeRow{"Plain", "Lobby 1 {x} \\n", "Lobby 1 {x} \\n", "Lobby 1 {x} \\n"},
        EscapeRow{"LineBreaks", "a\nb\r\nc", "a\\nb\\r\\nc", "a\nb\\r\nc"},
        EscapeRow{"C0Controls", std::string("\x1b[31m\a\b\v\f\t\0z", 12), "\\x1b[31m\\x07\\x08\\x0b\\x0c\\t\\x00z",
                  "\\x1b[31m\\x07\\x08\\x0b\\x0c\\t\\x00z"},
        EscapeRow{"Delete", "a\x7f", "a\\x7f", "a\\x7f"},
        EscapeRow{"C1Controls", "\u0085next\u009b1m", "\\u0085next\\u009b1m", "\\u0085next\\u009b1m"},
        EscapeRow{"Separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c", "a\\u2028b\\u2029c"},
        EscapeRow{"BidiOverridesAndIsolates", "\u202etxt.exe\u202c\u2066x\u2069\u200f\u061c",
                  "\\u202etxt.exe\\u202c\\u2066x\\u2069\\u200f\\u061c",
                  "\\u202etxt.exe\\u202c\\u2066x\\u2069\\u200f\\u061c"},
        EscapeRow{"OtherUnicodeStays", "Caf\u00e9 \u6771\u4eac \u2027\u2030 \U0001F600", "Caf\u00e9 \u6771\u4eac \u2027\u2030 \U0001F600",
                  "Caf\u00e9 \u6771\u4eac \u2027\u2030 \U0001F600"},
        EscapeRow{"BytesThatAreNotUtf8", "a\x9b" "b\xc3(\xe2\x80\xf0\x9f\x98", "a\\x9bb\\xc3(\\xe2\\x80\\xf0\\x9f\\x98",
                  "a\\x9bb\\xc3(\\xe2\\x80\\xf0\\x9f\\x98"},
        EscapeRow{"OverlongAndSurrogates", "\xc0\x8a\xed\xa0\x80", "\\xc0\\x8a\\xed\\xa0\\x80",
                  "\\xc0\\x8a\\xed\\xa0\\x80"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LogLineTest, ValuesAreEscapedAndTheFormatTextIsNot)
{
    LogCapture log;
    // Holds a line feed followed by something shaped like a genuine log line; escaped, it stays
    // inside the single line that reports it.
    const std::string forged =
        "x\n2026-01-01 00:00:00.000 beacon-scanner[1:1] [IPC] receive client anwer: VIMA_ALIVE_ANSWER";
    Log::info("beacon.name = {}", forged);
    Log::info("\n{}", "-[BeaconScanService convertBeaconToTarvick:]");
    Log::debug("{} {} {}", std::string_view("\x1b]0;t\a"), "\u202e", 7);
    Log::warning("jsonData as string:\n{}", Log::lines("[\n  \"\u202e\x7f\"\n]"));
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "beacon.name = x\\n2026-01-01 00:00:00.000 beacon-scanner[1:1] [IPC] receive client anwer: "
                  "VIMA_ALIVE_ANSWER",
                  "\n-[BeaconScanService convertBeaconToTarvick:]",
                  "\\x1b]0;t\\x07 \\u202e 7",
                  "jsonData as string:\n[\n  \"\\u202e\\x7f\"\n]",
              }));
}

TEST(LogLineTest, TraceLinePrintsTheFunctionAndTheLineOfTheCall)
{
    LogCapture log;
    // The trace call must stay on the line directly below, or the expected number is wrong.
    const auto line = __LINE__ + 1;
    Log::trace("heartbeatTimerFired");
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"heartbeatTimerFired: " + std::to_string(line)}));
}

}  // namespace

namespace {

TEST(LogValueBoundTest, AValueIsCutAtItsBoundOnACharacterWithTheSizeLeftOut)
{
    const std::size_t bound = LogText::kMaxShownBytes;
    const std::string euro = "\xE2\x82\xAC";
    // The cut falls back to the start of a character. With bound - 1 letters, a three-byte euro
    // sign and "b", one byte of room is left, so the whole sign goes and 3 + 1 = 4 bytes are
    // reported. The megabyte row implies a bound of 1,000,000 - 983,616 = 16,384 bytes.
    const struct {
        const char* name;
        std::string value;
        std::string expected;
    } cases[] = {
        {"at the bound", std::string(bound, 'a'), std::string(bound, 'a')},
        {"one byte over", std::string(bound + 1, 'a'),
         std::string(bound, 'a') + " \u2026 (1 more bytes left out)"},
        {"a character across the bound stays whole, outside",
         std::string(bound - 1, 'a') + euro + "b",
         std::string(bound - 1, 'a') + " \u2026 (4 more bytes left out)"},
        {"a megabyte", std::string(1000000, 'a'), std::string(bound, 'a') + " \u2026 (983,616 more bytes left out)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        Log::info("v={}", c.value);
        // The "v=" of the format text doesn't count towards the bound, which applies to the value.
        EXPECT_EQ(log.lines(), std::vector<std::string>{"v=" + c.expected});
    }
}

TEST(LogValueBoundTest, NumbersAreGroupedByThousands)
{
    EXPECT_EQ(LogText::grouped(0), "0");
    EXPECT_EQ(LogText::grouped(999), "999");
    // Four digits already get a separator.
    EXPECT_EQ(LogText::grouped(9980), "9,980");
    EXPECT_EQ(LogText::grouped(1234567), "1,234,567");
}

}  // namespace
