#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CompanionOptions.h"

namespace {

// One command line and what it reads as: a command with its settings, or a
// usage error (no command) whose message holds `error`.
struct OptionsRow {
    const char* name;
    std::vector<std::string> args;
    std::optional<CompanionCommand> command;
    std::string error = {};
    double timeout = CompanionOptions::kDefaultTimeout;
    bool json = false;
    bool once = false;
    bool verbose = false;
};

void PrintTo(const OptionsRow& row, std::ostream* os)
{
    *os << "beacon-companion";
    for (const auto& arg : row.args) {
        *os << " '" << arg << "'";
    }
}

class CompanionOptionsTest : public ::testing::TestWithParam<OptionsRow> {};

TEST_P(CompanionOptionsTest, ReadsTheCommandLine)
{
    const auto& row = GetParam();
    std::ostringstream errors;
    const auto options = CompanionOptions::parse(row.args, errors);

    if (!row.command) {
        EXPECT_FALSE(options.has_value()) << "a usage error";
        EXPECT_NE(errors.str().find(row.error), std::string::npos) << errors.str();
        EXPECT_EQ(errors.str().find('\n'), errors.str().size() - 1) << "one line: " << errors.str();
        return;
    }
    ASSERT_TRUE(options.has_value()) << errors.str();
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(options->command(), *row.command);
    EXPECT_DOUBLE_EQ(options->timeout(), row.timeout);
    EXPECT_EQ(options->json(), row.json);
    EXPECT_EQ(options->once(), row.once);
    EXPECT_EQ(options->verbose(), row.verbose);
}

using C = CompanionCommand;
const double kOnce = CompanionOptions::kDefaultOnceTimeout;

INSTANTIATE_TEST_SUITE_P(
    Commands, CompanionOptionsTest,
    ::testing::Values(
        OptionsRow{"Watch", {"watch"}, C::Watch, {}, kOnce},
        OptionsRow{"WatchJson", {"watch", "--json"}, C::Watch, {}, kOnce, true},
        OptionsRow{"OptionsBeforeTheCommand", {"--json", "-v", "watch"}, C::Watch, {}, kOnce, true, false, true},
        OptionsRow{"WatchOnce", {"watch", "--once"}, C::Watch, {}, kOnce, false, true},
        OptionsRow{"WatchOnceWithTimeout", {"watch", "--once", "--timeout", "2"}, C::Watch, {}, 2.0, false, true},
        OptionsRow{"WatchOnceJson", {"watch", "--once", "--json"}, C::Watch, {}, kOnce, true, true},
        OptionsRow{"Ping", {"ping"}, C::Ping},
        OptionsRow{"PingTimeoutSeparate", {"ping", "--timeout", "0.5"}, C::Ping, {}, 0.5},
        OptionsRow{"PingTimeoutJoined", {"ping", "--timeout=7"}, C::Ping, {}, 7.0},
        OptionsRow{"PingLastTimeoutWins", {"--timeout=1", "ping", "--timeout=2"}, C::Ping, {}, 2.0},
        OptionsRow{"PingJsonVerbose", {"ping", "--json", "--verbose"}, C::Ping, {}, 3.0, true, false, true},
        OptionsRow{"Exit", {"exit"}, C::Exit},
        OptionsRow{"ExitTimeout", {"exit", "--timeout", "10"}, C::Exit, {}, 10.0},
        OptionsRow{"SameCommandTwice", {"ping", "ping"}, C::Ping},
        OptionsRow{"Status", {"status"}, C::Status},
        OptionsRow{"StatusJson", {"--json", "status"}, C::Status, {}, 3.0, true},
        OptionsRow{"StatusTakesNoTimeout", {"status", "--timeout", "1"}, std::nullopt, "status does not take --timeout"},
        OptionsRow{"StatusTakesNoOnce", {"status", "--once"}, std::nullopt, "status does not take --once"},
        OptionsRow{"HelpCommand", {"help"}, C::Help},
        OptionsRow{"HelpOption", {"--help"}, C::Help},
        OptionsRow{"HelpShort", {"-h"}, C::Help},
        OptionsRow{"HelpWinsOverACommand", {"watch", "--help"}, C::Help},
        OptionsRow{"Version", {"--version"}, C::Version},
        OptionsRow{"VersionWinsOverACommand", {"exit", "--version"}, C::Version},
        OptionsRow{"DoubleDashEndsTheOptions", {"--", "exit"}, C::Exit}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    UsageErrors, CompanionOptionsTest,
    ::testing::Values(
        OptionsRow{"NoArguments", {}, std::nullopt, "no command given"},
        OptionsRow{"OnlyOptions", {"--json"}, std::nullopt, "no command given"},
        OptionsRow{"UnknownCommand", {"scan"}, std::nullopt, "unknown command scan"},
        OptionsRow{"TwoCommands", {"watch", "ping"}, std::nullopt, "give one command only"},
        OptionsRow{"UnknownLongOption", {"watch", "--colour"}, std::nullopt, "unknown option --colour"},
        OptionsRow{"UnknownShortOption", {"-x", "ping"}, std::nullopt, "unknown option -x"},
        OptionsRow{"ValueForAFlag", {"watch", "--json=yes"}, std::nullopt, "--json takes no value"},
        OptionsRow{"TimeoutWithoutValue", {"ping", "--timeout"}, std::nullopt, "--timeout needs a value"},
        OptionsRow{"TimeoutNotANumber", {"ping", "--timeout", "soon"}, std::nullopt, "not \"soon\""},
        OptionsRow{"TimeoutWithTrailingText", {"ping", "--timeout=3s"}, std::nullopt, "not \"3s\""},
        OptionsRow{"TimeoutZero", {"ping", "--timeout=0"}, std::nullopt, "more than 0"},
        OptionsRow{"TimeoutNegative", {"exit", "--timeout=-1"}, std::nullopt, "more than 0"},
        OptionsRow{"TimeoutInfinite", {"exit", "--timeout=inf"}, std::nullopt, "not \"inf\""},
        OptionsRow{"TimeoutBeyondADay", {"exit", "--timeout=86401"}, std::nullopt, "at most 86400"},
        OptionsRow{"WatchTakesNoTimeoutWithoutOnce", {"watch", "--timeout", "5"}, std::nullopt,
                   "watch takes --timeout only with --once"},
        OptionsRow{"ExitTakesNoJson", {"exit", "--json"}, std::nullopt, "exit does not take --json"},
        OptionsRow{"PingTakesNoOnce", {"ping", "--once"}, std::nullopt, "ping does not take --once"},
        OptionsRow{"ExitTakesNoOnce", {"--once", "exit"}, std::nullopt, "exit does not take --once"},
        OptionsRow{"HelpCommandTakesNoTimeout", {"help", "--timeout=1"}, std::nullopt,
                   "help does not take --timeout"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CompanionOptionsParse, ParsesAgainAfterAnError)
{
    std::ostringstream errors;
    EXPECT_FALSE(CompanionOptions::parse({"--bogus", "watch"}, errors).has_value());
    const auto options = CompanionOptions::parse({"ping", "--timeout", "1"}, errors);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->command(), CompanionCommand::Ping);
    EXPECT_DOUBLE_EQ(options->timeout(), 1.0);
}

TEST(CompanionOptionsText, UsageNamesEveryCommandAndVersionNamesTheProgram)
{
    const auto usage = CompanionOptions::usage();
    for (const char* word : {"watch", "--once", "ping", "exit", "--timeout", "--json", "--verbose", "--version"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
    EXPECT_TRUE(CompanionOptions::version().starts_with("beacon-companion "));
    EXPECT_TRUE(CompanionOptions::version().ends_with("\n"));
}

}  // namespace
