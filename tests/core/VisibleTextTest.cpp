/*
 * Checks how text is made visible, with control characters escaped and long text cut to a number
 * of columns.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "core/VisibleText.h"

namespace {

using platform::VisibleText;

struct EscapeCase {
    const char* name;
    std::string text;
    std::string shown;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its
// contents.
void PrintTo(const EscapeCase& row, std::ostream* out)
{
    *out << row.name;
}

class VisibleTextEscapes : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(VisibleTextEscapes, ShowsControlsInAVisibleForm)
{
    EXPECT_EQ(VisibleText::escaped(GetParam().text), GetParam().shown);
}

// Some literals are split because a hex escape takes in every hex digit after it: "\x9B1m" would
// read the 1 as part of the escape. The C0 row appends its NUL separately, past the counted 10
// characters.
INSTANTIATE_TEST_SUITE_P(
    Characters, VisibleTextEscapes,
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

TEST(VisibleText, CutsToTheColumnsWithATilde)
{
    EXPECT_EQ(VisibleText::escapedWithin("abcdef", 6), "abcdef");
    EXPECT_EQ(VisibleText::escapedWithin("abcdefg", 6), "abcde~");
    EXPECT_EQ(VisibleText::escapedWithin("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\xC3\xA9~");
    // The tilde leaves three columns; "ab" takes two and the escaped newline needs two more, so it
    // is dropped entirely.
    EXPECT_EQ(VisibleText::escapedWithin("ab\ncd", 4), "ab~") << "an escape is cut whole";
}

}  // namespace
