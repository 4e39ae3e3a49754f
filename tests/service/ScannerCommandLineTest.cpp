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
    std::vector<std::string> ignored;
    std::string warning;
};

void PrintTo(const CommandLineRow& row, std::ostream* os)
{
    *os << "beacon-scanner";
    for (const auto& arg : row.args) {
        *os << " '" << arg << "'";
    }
}

class ScannerCommandLineTest : public ::testing::TestWithParam<CommandLineRow> {};

TEST_P(ScannerCommandLineTest, HelpAndVersionEndTheProcessAndEverythingElseIsNamedThenIgnored)
{
    const auto& row = GetParam();
    const auto commandLine = ScannerCommandLine::parse(row.args);
    EXPECT_EQ(commandLine.action(), row.action);
    EXPECT_EQ(commandLine.ignored(), row.ignored);
    if (!row.ignored.empty()) {
        EXPECT_EQ(commandLine.ignoredWarning(), row.warning);
    }
}

using A = ScannerCommandLine::Action;

INSTANTIATE_TEST_SUITE_P(
    Arguments, ScannerCommandLineTest,
    ::testing::Values(
        CommandLineRow{"None", {}, A::Run, {}, {}},
        CommandLineRow{"Help", {"--help"}, A::Help, {}, {}},
        CommandLineRow{"Version", {"--version"}, A::Version, {}, {}},
        CommandLineRow{"HelpBeforeVersion", {"--version", "--help"}, A::Help, {}, {}},
        CommandLineRow{"HelpAmongOthers", {"-d", "--help"}, A::Help, {}, {}},
        CommandLineRow{"VersionAmongOthers", {"--version", "x"}, A::Version, {}, {}},
        CommandLineRow{"OneOther", {"--foreground"}, A::Run, {"--foreground"},
                       R"(ignoring the argument "--foreground": beacon-scanner reads none (--help tells more))"},
        CommandLineRow{"ShortHelpIsNotHelp", {"-h", "x"}, A::Run, {"-h", "x"},
                       R"(ignoring the arguments "-h" "x": beacon-scanner reads none (--help tells more))"},
        CommandLineRow{"ControlCharactersStayOnOneLine", {"a\nb\x1b[2J", "q\"\\"}, A::Run, {"a\nb\x1b[2J", "q\"\\"},
                       R"(ignoring the arguments "a\x0ab\x1b[2J" "q\"\\": beacon-scanner reads none (--help tells more))"},
        CommandLineRow{"Empty", {""}, A::Run, {""},
                       R"(ignoring the argument "": beacon-scanner reads none (--help tells more))"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScannerCommandLineText, UsageTellsTheLifetimeAndVersionNamesTheProgram)
{
    const auto usage = ScannerCommandLine::usage();
    for (const char* word : {"--help", "--version", "local.BeaconScanner", "SIGHUP", "exit status is always 0"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
    EXPECT_TRUE(ScannerCommandLine::version().starts_with("beacon-scanner "));
}

}  // namespace
