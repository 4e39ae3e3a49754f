/*
 * Checks how the companion's command line is read: which command and settings a list of arguments
 * gives, or which one-line message refuses it. Two tables of OptionsRow feed one parameterised
 * test, the first with accepted lines and the second with usage errors, and readAs() reduces a
 * parsed result to the short text a row can name. Separate tests cover what doesn't fit a row: the
 * MQTT bridge's settings, the escaping of refused values, the warning about readable secret files,
 * and the usage and version texts.
 */
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tools/beacon-companion/CompanionOptions.h"

namespace {

// One command line and what it reads as: a command ("--help" or "--version"
// when only they are given) with its settings, or a usage error (no command)
// whose message holds `error`.
struct OptionsRow {
    // Used as the end of the test's name, so it must be unique within its table and hold only
    // letters and digits.
    const char* name;
    // The arguments alone, without the program's name in front.
    std::vector<std::string> args;
    // Without a value the row expects a usage error, and the settings further down are not
    // compared.
    std::optional<std::string> command;
    // From here on the fields have defaults, so a row can stop early. A row that expects success
    // but needs a later field writes {} here to get past it.
    std::string error = {};
    // Some rows write 3.0 without giving --timeout, merely to reach the flags behind it, so they
    // hold only while this default is 3 s.
    double timeout = CompanionOptions::kDefaultTimeout;
    bool json = false;
    bool once = false;
    bool verbose = false;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OptionsRow. Without it a failing row would be shown as raw bytes. The quotes around each
// argument make empty ones and spaces visible.
void PrintTo(const OptionsRow& row, std::ostream* os)
{
    *os << "beacon-companion";
    for (const auto& arg : row.args) {
        *os << " '" << arg << "'";
    }
}

std::string readAs(const CompanionOptions& options)
{
    // The version is asked about first, so {"exit", "--version"} reads as "--version" and the
    // command is dropped. Help keeps the command: {"watch", "--help"} reads as "watch --help".
    if (options.versionAsked()) {
        return "--version";
    }
    // command() is null when the line names none, as with a lone --help.
    const std::string command = options.command() != nullptr ? std::string(options.command()->name) : "";
    if (options.helpAsked()) {
        return command.empty() ? "--help" : command + " --help";
    }
    return command;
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
        // The first newline must also be the last character, which allows exactly one line. An
        // empty message would pass here, as npos equals 0 - 1 in size_t, but the check above
        // already fails for it.
        EXPECT_EQ(errors.str().find('\n'), errors.str().size() - 1) << "one line: " << errors.str();
        return;
    }
    // An ASSERT, since the lines below dereference options.
    ASSERT_TRUE(options.has_value()) << errors.str();
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(readAs(*options), *row.command);
    EXPECT_DOUBLE_EQ(options->timeout(), row.timeout);
    EXPECT_EQ(options->json(), row.json);
    EXPECT_EQ(options->once(), row.once);
    EXPECT_EQ(options->verbose(), row.verbose);
}

// The timeout expected of watch whenever none is given, even on lines without --once.
const double kOnce = CompanionOptions::kDefaultOnceTimeout;

// After the command come the empty error, the timeout, then json, once and verbose, so {}, 3.0,
// true, false, true means JSON and verbose at 3 s. The rows also fix some rules of order: options
// may stand before the command, the last --timeout wins (1 then 2 gives 2), the same command given
// twice counts once, and "--" ends the options without ending the search for a command.
INSTANTIATE_TEST_SUITE_P(
    Commands, CompanionOptionsTest,
    ::testing::Values(
        OptionsRow{"Watch", {"watch"}, "watch", {}, kOnce},
        OptionsRow{"WatchJson", {"watch", "--json"}, "watch", {}, kOnce, true},
        OptionsRow{"OptionsBeforeTheCommand", {"--json", "-v", "watch"}, "watch", {}, kOnce, true, false, true},
        OptionsRow{"WatchOnce", {"watch", "--once"}, "watch", {}, kOnce, false, true},
        OptionsRow{"WatchOnceWithTimeout", {"watch", "--once", "--timeout", "2"}, "watch", {}, 2.0, false, true},
        OptionsRow{"WatchOnceJson", {"watch", "--once", "--json"}, "watch", {}, kOnce, true, true},
        OptionsRow{"Ping", {"ping"}, "ping"},
        OptionsRow{"PingTimeoutSeparate", {"ping", "--timeout", "0.5"}, "ping", {}, 0.5},
        OptionsRow{"PingTimeoutJoined", {"ping", "--timeout=7"}, "ping", {}, 7.0},
        OptionsRow{"PingLastTimeoutWins", {"--timeout=1", "ping", "--timeout=2"}, "ping", {}, 2.0},
        OptionsRow{"PingJsonVerbose", {"ping", "--json", "--verbose"}, "ping", {}, 3.0, true, false, true},
        OptionsRow{"Exit", {"exit"}, "exit"},
        OptionsRow{"ExitTimeout", {"exit", "--timeout", "10"}, "exit", {}, 10.0},
        OptionsRow{"SameCommandTwice", {"ping", "ping"}, "ping"},
        OptionsRow{"Status", {"status"}, "status"},
        OptionsRow{"StatusJson", {"--json", "status"}, "status", {}, 3.0, true},
        OptionsRow{"StatusTakesNoTimeout", {"status", "--timeout", "1"}, std::nullopt, "status does not take --timeout"},
        OptionsRow{"StatusTakesNoOnce", {"status", "--once"}, std::nullopt, "status does not take --once"},
        OptionsRow{"HelpCommand", {"help"}, "help"},
        OptionsRow{"HelpOption", {"--help"}, "--help"},
        OptionsRow{"HelpShort", {"-h"}, "--help"},
        OptionsRow{"HelpOfOneCommand", {"watch", "--help"}, "watch --help", {}, kOnce},
        OptionsRow{"Version", {"--version"}, "--version"},
        OptionsRow{"VersionWinsOverACommand", {"exit", "--version"}, "--version"},
        OptionsRow{"DoubleDashEndsTheOptions", {"--", "exit"}, "exit"},
        OptionsRow{"Mqtt", {"mqtt"}, "mqtt"},
        OptionsRow{"MqttVerbose", {"-v", "mqtt", "--room", "hall"}, "mqtt", {}, 3.0, false, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each row gives a piece of the expected message, so the wording around it may change freely. The
// timeout rows mark the accepted range: 0 and -1 are too small, 86401 is one second over a day,
// and inf, soon and 3s are refused as values. Others reject options that belong to a different
// command, or that need a partner, such as --cert-file without --key-file. '+' and '#' are refused
// in --prefix because MQTT reserves them as wildcards for subscriptions and doesn't allow them in
// a published topic.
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
        OptionsRow{"MqttRoomWithoutLetterOrDigit", {"mqtt", "--room", "/+#"}, std::nullopt, "a letter or a digit"},
        OptionsRow{"MqttEmptyInclude", {"mqtt", "--include", ",,"}, std::nullopt, "ids or id prefixes"},
        OptionsRow{"MqttZeroCutoff", {"mqtt", "--fcmin", "0"}, std::nullopt, "more than 0"},
        OptionsRow{"MqttPrefixWithWildcard", {"mqtt", "--prefix", "a/#"}, std::nullopt, "no '+' or '#'"},
        OptionsRow{"MqttQosTwo", {"mqtt", "--qos", "2"}, std::nullopt, "--qos is 0 or 1"},
        OptionsRow{"MqttAwayZero", {"mqtt", "--away", "0"}, std::nullopt, "more than 0"},
        OptionsRow{"MqttNegativeInterval", {"mqtt", "--min-interval=-1"}, std::nullopt, "a time in seconds"},
        OptionsRow{"MqttNegativeChange", {"mqtt", "--min-change=-0.1"}, std::nullopt, "a distance in metres"},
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
    // A failed parse must leave nothing behind that changes the next one. The stream still holds
    // this line's message afterwards, so the second parse is judged by its result and not by an
    // empty stream.
    EXPECT_FALSE(CompanionOptions::parse({"--bogus", "watch"}, errors).has_value());
    const auto options = CompanionOptions::parse({"ping", "--timeout", "1"}, errors);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(readAs(*options), "ping");
    EXPECT_DOUBLE_EQ(options->timeout(), 1.0);
}

TEST(CompanionOptionsParse, ReadsTheBridgeSettingsWithTheirDefaults)
{
    std::ostringstream errors;
    const auto defaults = CompanionOptions::parse({"mqtt"}, errors);
    ASSERT_TRUE(defaults.has_value()) << errors.str();
    // Refers into defaults, which therefore has to stay alive for the checks below.
    const auto& plain = defaults->bridge();
    EXPECT_EQ(plain.broker().text(), "mqtt://localhost:1883");
    // The room has no default value to compare; the optional stays empty until --room is given.
    EXPECT_FALSE(plain.room().has_value());
    EXPECT_EQ(plain.prefix(), "espresense");
    EXPECT_EQ(plain.qos(), 0);
    EXPECT_DOUBLE_EQ(plain.policy().awayAfter, 120.0);
    EXPECT_DOUBLE_EQ(plain.policy().interval, 0.0);
    EXPECT_DOUBLE_EQ(plain.policy().minChange, 0.0);
    EXPECT_DOUBLE_EQ(plain.policy().forgetAfter, 86400.0);
    EXPECT_TRUE(plain.policy().include.empty());
    EXPECT_FALSE(plain.discovery());

    // Gives values in both forms, joined with '=' and as a separate argument. --min-interval and
    // --max-interval write the same setting, and the later one wins, so 0 followed by 30 gives 30.
    const auto options = CompanionOptions::parse(
        {"mqtt", "--broker=mqtts://broker:8884", "--room", "Hall", "--prefix", "home/presence", "--client-id", "n1",
         "--user", "node", "--password-file", "/run/pw", "--ca-file", "/etc/ca.pem", "--cert-file", "/etc/node.pem",
         "--key-file", "/etc/node.key", "--qos", "1", "--away", "45",
         "--min-interval", "0", "--max-interval", "30", "--min-change", "0.5", "--discovery", "--forget", "3600",
         "--fcmin", "0.01", "--beta", "0.1", "--dcutoff", "1", "--include", "iBeacon:e2c5,iBeacon:f7826da6",
         "--include", "iBeacon:0", "--exclude", "iBeacon:e2c56db5-dffb-48d2-b060-d0f5a71096e0-1-"},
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
    EXPECT_DOUBLE_EQ(bridge.policy().interval, 30.0) << "the older name sets the same interval";
    EXPECT_DOUBLE_EQ(bridge.policy().minChange, 0.5);
    EXPECT_DOUBLE_EQ(bridge.policy().forgetAfter, 3600.0);
    EXPECT_DOUBLE_EQ(bridge.policy().filter.minCutoff, 0.01);
    EXPECT_DOUBLE_EQ(bridge.policy().filter.beta, 0.1);
    EXPECT_DOUBLE_EQ(bridge.policy().filter.derivativeCutoff, 1.0);
    // A comma splits one --include into several entries and a repeated --include adds to them, so
    // two and then one make three, in the order given. The extra parentheses keep the preprocessor
    // from splitting the macro's arguments at the commas in the braces.
    EXPECT_EQ(bridge.policy().include, (std::vector<std::string>{"iBeacon:e2c5", "iBeacon:f7826da6", "iBeacon:0"}));
    EXPECT_EQ(bridge.policy().exclude,
              (std::vector<std::string>{"iBeacon:e2c56db5-dffb-48d2-b060-d0f5a71096e0-1-"}));
    EXPECT_TRUE(bridge.discovery());
}

TEST(CompanionOptionsParse, ShowsARefusedValueEscaped)
{
    // An escape sequence that sets the window title in many terminals. Printed raw in an error
    // message, it would act on the terminal instead of being shown.
    const std::string escape = "\x1b]0;owned\x07";
    // Takes the value through different routes to a message: two bridge options, the timeout, and
    // an unknown command name.
    for (const std::vector<std::string>& args : {std::vector<std::string>{"mqtt", "--away", escape},
                                                 std::vector<std::string>{"mqtt", "--qos", escape},
                                                 std::vector<std::string>{"ping", "--timeout", escape},
                                                 std::vector<std::string>{escape}}) {
        std::ostringstream errors;
        EXPECT_FALSE(CompanionOptions::parse(args, errors).has_value());
        // Both checks are needed: the raw escape byte must be absent, and its readable form must
        // be there, so a message that simply dropped the value would fail.
        EXPECT_EQ(errors.str().find('\x1b'), std::string::npos) << errors.str();
        EXPECT_NE(errors.str().find("\\x1b]0;owned\\x07"), std::string::npos) << errors.str();
    }
}

// A secret file's mode: one warning naming the file and the mode while group
// or others may read it, none once it is its owner's alone.
TEST(CompanionOptionsParse, WarnsOfASecretFileOthersMayRead)
{
    // A writable array, because mkstemp replaces the X's in place; from then on path holds the
    // real file's name.
    char path[] = "/tmp/companion-secret-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    // The temporary stream is closed at the end of this statement, so the content is written
    // before setup() runs.
    std::ofstream(path) << "secret\n";
    for (const char* option : {"--password-file", "--key-file"}) {
        std::vector<std::string> args{"mqtt", "--broker", "mqtts://b", "--user", "node", option, path};
        // --key-file is refused without --cert-file, so the pair is completed here. The mqtts
        // broker and the user in the common arguments meet the other conditions these options
        // have.
        if (std::string(option) == "--key-file") {
            args.insert(args.end(), {"--cert-file", "/etc/node.pem"});
        }
        std::ostringstream errors;
        const auto options = CompanionOptions::parse(args, errors);
        ASSERT_TRUE(options.has_value()) << errors.str();
        // Octal modes: 0640 lets the group read, 0604 lets others read, and 0600 leaves the file
        // to its owner.
        for (const auto& [mode, warned] : {std::pair{0640, true}, std::pair{0604, true}, std::pair{0600, false}}) {
            // The mode changes after the line was parsed, and the same options are used for all
            // three modes, so setup() has to look at the file afresh on each call.
            ASSERT_EQ(::chmod(path, mode), 0);
            std::ostringstream said;
            ASSERT_TRUE(options->bridge().setup(said).has_value()) << said.str();
            const auto expected = fmt::format("{} may be read by others (mode {:04o})", path, mode);
            // Comparing the search's outcome with warned covers both directions: the warning must
            // appear for the first two modes and stay away for the last.
            EXPECT_EQ(said.str().find(expected) != std::string::npos, warned) << option << " " << said.str();
        }
    }
    ::unlink(path);
}

TEST(CompanionOptionsText, UsageNamesEveryCommandAndVersionNamesTheProgram)
{
    const auto usage = CompanionOptions::usage();
    // A sample of commands and options; a missing one is named in the failure.
    for (const char* word : {"watch", "--once", "ping", "exit", "--timeout", "--json", "--verbose", "--version", "mqtt",
                             "--broker", "--password-file", "--discovery"}) {
        EXPECT_NE(usage.find(word), std::string::npos) << word;
    }
    EXPECT_TRUE(CompanionOptions::version().starts_with("beacon-companion "));
    EXPECT_TRUE(CompanionOptions::version().ends_with("\n"));
}

TEST(CompanionOptionsText, EveryCommandHasItsOwnUsageWithinTheWhole)
{
    const auto usage = CompanionOptions::usage();
    // Walks the program's own list, so a newly added command is checked without a change here. The
    // size comparison rules out a per-command usage that just returns the whole text, which the
    // two searches alone would accept.
    for (const auto& command : CompanionCommand::all()) {
        const auto own = CompanionOptions::usage(command);
        EXPECT_NE(usage.find(command.usage), std::string::npos) << command.name;
        EXPECT_NE(own.find(command.usage), std::string::npos) << command.name;
        EXPECT_LT(own.size(), usage.size()) << command.name << ": only its own lines";
    }
}

}  // namespace
