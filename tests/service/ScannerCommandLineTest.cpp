/*
 * Feeds argument lists to ScannerCommandLine::parse and checks the action and the error text that
 * come back, without starting a process. A table of rows drives one parameterized test, which
 * rebuilds the expected error from the row's short form, so the wording of the message stands in
 * one place. A separate test looks for key phrases in the usage and version texts.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "service/ScannerCommandLine.h"

namespace {

struct CommandLineRow {
    const char* name;
    std::vector<std::string> args;
    ScannerCommandLine::Action action;
    // The argument as the message must show it, in quotes and with its control characters escaped:
    // a newline comes out as \x0a and an escape character as \x1b. Left empty, it means that no
    // error text is expected.
    std::string error;
};

void PrintTo(const CommandLineRow& row, std::ostream* os)
{
    *os << "beacon-scanner";
    for (const auto& arg : row.args) {
        *os << " '" << arg << "'";
    }
}

class ScannerCommandLineTest : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(ScannerCommandLineTest, HelpAndVersionEndTheProcessAndAnyOtherArgumentIsAUsageError)
{
    const auto& row = GetParam();
    const auto commandLine = ScannerCommandLine::parse(row.args);
    EXPECT_EQ(commandLine.action(), row.action);
    const std::string usageLine = "usage: beacon-scanner [-h | --help | -V | --version]\n";
    // The error is compared whole: the row's quoted argument in the message, then the usage line.
    // For -d the first line ends in "-d"; it takes none.
    EXPECT_EQ(commandLine.error(), row.error.empty() ? "" : "beacon-scanner: unknown argument " + row.error +
                                                                  "; it takes none\n" + usageLine);
}

using A = ScannerCommandLine::Action;

// Mixed rows fix the precedence: -V followed by --help still gives Help, and an unknown argument
// wins over both, as --version x is a usage error naming x.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ScannerCommandLineTest,
    ::testing::Values(CommandLineRow{"None", {}, A::Run, {}}, CommandLineRow{"Help", {"--help"}, A::Help, {}},
                      CommandLineRow{"ShortHelp", {"-h"}, A::Help, {}},
                      CommandLineRow{"Version", {"--version"}, A::Version, {}},
                      CommandLineRow{"ShortVersion", {"-V"}, A::Version, {}},
                      CommandLineRow{"HelpBeforeVersion", {"-V", "--help"}, A::Help, {}},
                      CommandLineRow{"OtherBeforeHelp", {"-d", "--help"}, A::UsageError, R"("-d")"},
                      CommandLineRow{"OtherAfterVersion", {"--version", "x"}, A::UsageError, R"("x")"},
                      CommandLineRow{"FirstOtherIsNamed", {"--foreground", "-v"}, A::UsageError, R"("--foreground")"},
                      CommandLineRow{"LowerCaseVIsNotVersion", {"-v"}, A::UsageError, R"("-v")"},
                      CommandLineRow{"HelpWithAValue", {"--help=x"}, A::UsageError, R"("--help=x")"},
                      CommandLineRow{"EndOfOptions", {"--"}, A::UsageError, R"("--")"},
                      CommandLineRow{"ControlCharactersStayOnOneLine", {"a\nb\x1b[2J\"\\"}, A::UsageError,
                                     R"("a\x0ab\x1b[2J\"\\")"},
                      CommandLineRow{"Empty", {""}, A::UsageError, R"("")"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScannerCommandLineText, UsageTellsTheLifetimeAndVersionNamesTheProgram)
{
    const auto usage = ScannerCommandLine::usage();
    for (const char* word : {"-h, --help", "-V, --version", "/local/BeaconScanner", "local.BeaconScanner", "SIGHUP", "2 for an argument"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
    EXPECT_TRUE(ScannerCommandLine::version().starts_with("beacon-scanner "));
}

}  // namespace
