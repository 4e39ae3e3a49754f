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
        OptionsRow{"DoubleDashEndsTheOptions", {"--", "exit"}, C::Exit},
        OptionsRow{"Mqtt", {"mqtt"}, C::Mqtt},
        OptionsRow{"MqttVerbose", {"-v", "mqtt", "--room", "hall"}, C::Mqtt, {}, 3.0, false, false, true}),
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
                   "help does not take --timeout"},
        OptionsRow{"WatchTakesNoMqttOptions", {"watch", "--room", "hall"}, std::nullopt,
                   "watch does not take the MQTT options"},
        OptionsRow{"MqttTakesNoJson", {"mqtt", "--json"}, std::nullopt, "mqtt does not take --json"},
        OptionsRow{"MqttBadUrl", {"mqtt", "--broker", "localhost:1883"}, std::nullopt, "is not a broker URL"},
        OptionsRow{"MqttRoomWithSlash", {"mqtt", "--room", "a/b"}, std::nullopt, "one topic level"},
        OptionsRow{"MqttPrefixWithWildcard", {"mqtt", "--prefix", "a/#"}, std::nullopt, "no '+' or '#'"},
        OptionsRow{"MqttQosTwo", {"mqtt", "--qos", "2"}, std::nullopt, "--qos is 0 or 1"},
        OptionsRow{"MqttAwayZero", {"mqtt", "--away", "0"}, std::nullopt, "more than 0"},
        OptionsRow{"MqttNegativeInterval", {"mqtt", "--min-interval=-1"}, std::nullopt, "a time in seconds"},
        OptionsRow{"MqttNegativeChange", {"mqtt", "--min-change=-0.1"}, std::nullopt, "a distance in metres"},
        OptionsRow{"MqttMinAboveMax", {"mqtt", "--min-interval=30", "--max-interval=20"}, std::nullopt,
                   "must not exceed --max-interval"},
        OptionsRow{"MqttCaFileWithoutTls", {"mqtt", "--ca-file", "ca.pem"}, std::nullopt, "needs an mqtts://"},
        OptionsRow{"MqttCertFileWithoutTls", {"mqtt", "--cert-file", "c.pem", "--key-file", "k.pem"}, std::nullopt,
                   "needs an mqtts://"},
        OptionsRow{"MqttCertFileWithoutKey", {"mqtt", "--broker", "mqtts://b", "--cert-file", "c.pem"}, std::nullopt,
                   "go together"},
        OptionsRow{"MqttPasswordFileWithoutUser", {"mqtt", "--password-file", "pw"}, std::nullopt,
                   "needs --user"},
        OptionsRow{"MqttDiscoveryTakesNoValue", {"mqtt", "--discovery=yes"}, std::nullopt,
                   "--discovery takes no value"}),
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

TEST(CompanionOptionsParse, ReadsTheBridgeSettingsWithTheirDefaults)
{
    std::ostringstream errors;
    const auto defaults = CompanionOptions::parse({"mqtt"}, errors);
    ASSERT_TRUE(defaults.has_value()) << errors.str();
    const auto& plain = defaults->bridge();
    EXPECT_EQ(plain.broker().text(), "mqtt://localhost:1883");
    EXPECT_FALSE(plain.room().has_value());
    EXPECT_EQ(plain.prefix(), "espresense");
    EXPECT_EQ(plain.qos(), 0);
    EXPECT_DOUBLE_EQ(plain.policy().awayAfter, 120.0);
    EXPECT_DOUBLE_EQ(plain.policy().minInterval, 10.0);
    EXPECT_DOUBLE_EQ(plain.policy().maxInterval, 60.0);
    EXPECT_DOUBLE_EQ(plain.policy().minChange, 0.5);
    EXPECT_FALSE(plain.discovery());

    const auto options = CompanionOptions::parse(
        {"mqtt", "--broker=mqtts://broker:8884", "--room", "Hall", "--prefix", "home/presence", "--client-id", "n1",
         "--user", "node", "--password-file", "/run/pw", "--ca-file", "/etc/ca.pem", "--cert-file", "/etc/node.pem",
         "--key-file", "/etc/node.key", "--qos", "1", "--away", "45",
         "--min-interval", "0", "--max-interval", "30", "--min-change", "0", "--discovery"},
        errors);
    ASSERT_TRUE(options.has_value()) << errors.str();
    const auto& bridge = options->bridge();
    EXPECT_EQ(bridge.broker().text(), "mqtts://broker:8884");
    EXPECT_EQ(bridge.room(), "Hall");
    EXPECT_EQ(bridge.prefix(), "home/presence");
    EXPECT_EQ(bridge.clientId(), "n1");
    EXPECT_EQ(bridge.user(), "node");
    EXPECT_EQ(bridge.passwordFile(), "/run/pw");
    EXPECT_EQ(bridge.caFile(), "/etc/ca.pem");
    EXPECT_EQ(bridge.certFile(), "/etc/node.pem");
    EXPECT_EQ(bridge.keyFile(), "/etc/node.key");
    EXPECT_EQ(bridge.qos(), 1);
    EXPECT_DOUBLE_EQ(bridge.policy().awayAfter, 45.0);
    EXPECT_DOUBLE_EQ(bridge.policy().minInterval, 0.0);
    EXPECT_DOUBLE_EQ(bridge.policy().maxInterval, 30.0);
    EXPECT_DOUBLE_EQ(bridge.policy().minChange, 0.0);
    EXPECT_TRUE(bridge.discovery());
}

TEST(CompanionOptionsText, UsageNamesEveryCommandAndVersionNamesTheProgram)
{
    const auto usage = CompanionOptions::usage();
    for (const char* word : {"watch", "--once", "ping", "exit", "--timeout", "--json", "--verbose", "--version", "mqtt",
                             "--broker", "--password-file", "--discovery"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
    EXPECT_TRUE(CompanionOptions::version().starts_with("beacon-companion "));
    EXPECT_TRUE(CompanionOptions::version().ends_with("\n"));
}

}  // namespace
