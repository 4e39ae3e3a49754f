/*
 * Reads the command line into options and puts together the usage and version texts. parse() first
 * lets getopt_long take the options, then reads the remaining words as the command, and only then
 * checks that the two fit, since a command may stand after its options. The first error writes its
 * reason to the given stream and yields no options. Parsing works through getopt's global
 * variables, so two parses must not run at the same time.
 */
#include "tools/beacon-companion/CompanionOptions.h"

#include <getopt.h>

#include <ostream>

#include <fmt/format.h>

#include "core/VisibleText.h"
#include "tools/beacon-companion/OptionNumber.h"

using platform::VisibleText;

namespace {

// Long enough for any sensible wait, short enough for the run loop's clock.
constexpr double kMaxTimeout = 24.0 * 3600.0;

// Starts above the range of a character, so that a long option's code cannot be taken for a
// letter: kTimeout is 1001, 'v' is 118. The bridge's codes go through the same switch and must
// differ from these.
enum OptionCode : int { kJson = 1000, kTimeout, kOnce, kVersion };

// Without a leading '+' getopt_long moves the options found after the
// command in front of it, so that both orders read the same. The leading ':'
// tells a missing value from an unknown option.
constexpr const char* kShortOptions = ":hv";

// --verbose and --help return their short letters, so both spellings reach one case. getopt_long
// also accepts unambiguous abbreviations: --verb is --verbose, but --ver could be --version too
// and is refused. A new name can thus make an abbreviation ambiguous. The row of zeros ends the
// table.
const option kLongOptions[] = {
    {"json", no_argument, nullptr, kJson},
    {"timeout", required_argument, nullptr, kTimeout},
    {"once", no_argument, nullptr, kOnce},
    {"verbose", no_argument, nullptr, 'v'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, kVersion},
    {"broker", required_argument, nullptr, MqttBridgeOptions::kBroker},
    {"room", required_argument, nullptr, MqttBridgeOptions::kRoom},
    {"prefix", required_argument, nullptr, MqttBridgeOptions::kPrefix},
    {"client-id", required_argument, nullptr, MqttBridgeOptions::kClientId},
    {"user", required_argument, nullptr, MqttBridgeOptions::kUser},
    {"password-file", required_argument, nullptr, MqttBridgeOptions::kPasswordFile},
    {"ca-file", required_argument, nullptr, MqttBridgeOptions::kCaFile},
    {"cert-file", required_argument, nullptr, MqttBridgeOptions::kCertFile},
    {"key-file", required_argument, nullptr, MqttBridgeOptions::kKeyFile},
    {"qos", required_argument, nullptr, MqttBridgeOptions::kQos},
    {"away", required_argument, nullptr, MqttBridgeOptions::kAway},
    {"min-interval", required_argument, nullptr, MqttBridgeOptions::kMinInterval},
    {"max-interval", required_argument, nullptr, MqttBridgeOptions::kMaxInterval},
    {"min-change", required_argument, nullptr, MqttBridgeOptions::kMinChange},
    {"discovery", no_argument, nullptr, MqttBridgeOptions::kDiscovery},
    {"forget", required_argument, nullptr, MqttBridgeOptions::kForget},
    {"fcmin", required_argument, nullptr, MqttBridgeOptions::kFilterMinCutoff},
    {"beta", required_argument, nullptr, MqttBridgeOptions::kFilterBeta},
    {"dcutoff", required_argument, nullptr, MqttBridgeOptions::kFilterDerivativeCutoff},
    {"include", required_argument, nullptr, MqttBridgeOptions::kInclude},
    {"exclude", required_argument, nullptr, MqttBridgeOptions::kExclude},
    {nullptr, 0, nullptr, 0},
};

std::string optionName(int code)
{
    for (const auto& o : kLongOptions) {
        // The closing row has a null name and must be passed over.
        if (o.name != nullptr && o.val == code) {
            return std::string("--") + o.name;
        }
    }
    return fmt::format("-{}", static_cast<char>(code));
}

// What getopt_long's '?' was about: a long option given a value it does not
// take (optopt is its code), an unknown short option (optopt is the letter),
// or an unknown long one (optopt is 0; the argument itself is the last read).
std::string unknownOptionText(int code, const char* lastRead)
{
    // For "--json=1" optopt is 1000, which gives "--json takes no value".
    if (code >= kJson) {
        return optionName(code) + " takes no value";
    }
    if (code != 0) {
        return fmt::format("unknown option -{}", static_cast<char>(code));
    }
    return fmt::format("unknown option {}", VisibleText::escaped(lastRead));
}

// getopt_long reorders the strings it is given and keeps its place in
// globals; it gets copies, and starts afresh at each parse (optind 0).
class Argv {
public:
    // Element 0 is the program's name because getopt_long starts reading at element 1.
    explicit Argv(const std::vector<std::string>& args) : storage_{"beacon-companion"}
    {
        storage_.insert(storage_.end(), args.begin(), args.end());
        // The pointers are taken only once all strings are stored: a vector that grows moves its
        // strings, and pointers taken earlier could dangle.
        for (auto& arg : storage_) {
            pointers_.push_back(arg.data());
        }
        // Ends the array with null as main's argv does. count() leaves it out: two arguments give
        // a count of 3 and four pointers.
        pointers_.push_back(nullptr);
    }
    int count() const { return static_cast<int>(storage_.size()); }
    char** data() { return pointers_.data(); }

private:
    std::vector<std::string> storage_;
    std::vector<char*> pointers_;
};

}  // namespace

std::optional<CompanionOptions> CompanionOptions::parse(const std::vector<std::string>& args, std::ostream& errors)
{
    CompanionOptions options;
    Argv argv(args);
    optind = 0;
    // Keeps getopt_long from printing messages of its own; the errors go to the caller's stream.
    opterr = 0;
    int code = 0;
    // Repeated options are taken in order, so of two valid --timeout values the last one holds.
    while ((code = getopt_long(argv.count(), argv.data(), kShortOptions, kLongOptions, nullptr)) != -1) {
        bool ok = true;
        switch (code) {
        case kJson: options.json_ = true; break;
        case kOnce: options.once_ = true; break;
        case kTimeout: ok = options.parseTimeout(optarg, errors); break;
        case 'v': options.verbose_ = true; break;
        case 'h': options.help_ = true; break;
        case kVersion: options.version_ = true; break;
        case ':':
            errors << "beacon-companion: " << optionName(optopt) << " needs a value\n";
            ok = false;
            break;
        default:
            if (MqttBridgeOptions::isBridgeCode(code)) {
                // optarg is null for an option without a value, such as --discovery, and is passed
                // on as an empty text.
                ok = options.bridge_.set(code, optarg != nullptr ? optarg : "", errors);
            } else {
                // getopt_long has already moved past the argument it refused, hence the one before
                // optind.
                errors << "beacon-companion: " << unknownOptionText(optopt, argv.data()[optind - 1]) << "\n";
                ok = false;
            }
            break;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    // The words that are no options now stand at the end. Both "ping --timeout 5" and "--timeout 5
    // ping" leave ping at index 3, where optind points.
    for (int i = optind; i < argv.count(); ++i) {
        if (!options.setCommand(argv.data()[i], errors)) {
            return std::nullopt;
        }
    }
    // Help and version need no command and skip the fit check, but an unknown command word beside
    // them has already failed above.
    if (options.help_ || options.version_) {
        return options;
    }
    if (options.command_ == nullptr) {
        errors << "beacon-companion: no command given\n";
        return std::nullopt;
    }
    if (!options.checkOptionsFitCommand(errors)) {
        return std::nullopt;
    }
    return options;
}

bool CompanionOptions::setCommand(const std::string& word, std::ostream& errors)
{
    const auto* command = CompanionCommand::named(word);
    if (command == nullptr) {
        errors << "beacon-companion: unknown command " << VisibleText::escaped(word) << "\n";
        return false;
    }
    if (command_ != nullptr && command_ != command) {
        errors << "beacon-companion: give one command only\n";
        return false;
    }
    command_ = command;
    return true;
}

bool CompanionOptions::checkOptionsFitCommand(std::ostream& errors) const
{
    using Option = CompanionCommand::Option;
    // Returns false so that a caller can report and fail in one expression.
    const auto refuse = [&errors, this](const char* option) {
        errors << "beacon-companion: " << command_->name << " does not take " << option << "\n";
        return false;
    };
    if (json_ && !command_->takes(Option::kJson)) {
        return refuse("--json");
    }
    if (once_ && !command_->takes(Option::kOnce)) {
        return refuse("--once");
    }
    // Refuses "watch --timeout 5" but lets "watch --once --timeout 5" through. It is a test of its
    // own because watch does take --timeout, so the next one would not stop it.
    if (timeout_ && command_->takes(Option::kTimeoutWithOnce) && !once_) {
        errors << "beacon-companion: " << command_->name << " takes --timeout only with --once\n";
        return false;
    }
    if (timeout_ && !command_->takes(Option::kTimeout)) {
        return refuse("--timeout");
    }
    if (!command_->takes(Option::kBridge)) {
        // True when no bridge option was given; otherwise the right side reports and makes the
        // result false.
        return !bridge_.given() || refuse("the MQTT options");
    }
    return bridge_.consistent(errors);
}

bool CompanionOptions::parseTimeout(const std::string& text, std::ostream& errors)
{
    // The upper limit is 24 * 3600 = 86400 seconds. A refused text leaves timeout_ as it was.
    const auto value = OptionNumber::parse(text, 0.0, kMaxTimeout, true);
    if (!value) {
        errors << "beacon-companion: --timeout wants seconds, more than 0 and at most " << kMaxTimeout << ", not \""
               << VisibleText::escaped(text) << "\"\n";
        return false;
    }
    timeout_ = *value;
    return true;
}

double CompanionOptions::timeout() const
{
    // A given value wins, then the command's default: "watch --once" waits its own 12 seconds,
    // "exit" 3. The general default serves options parsed without a command.
    if (timeout_) {
        return *timeout_;
    }
    return command_ != nullptr ? command_->defaultTimeout : kDefaultTimeout;
}

namespace {

// The head ends right after "commands:" and the tail begins with an empty line, so any number of
// command texts fits between them.
constexpr std::string_view kUsageHead = "usage: beacon-companion [--verbose] <command> [options]\n"
                                        "\n"
                                        "Speaks the companion app's side of the link with beacon-scanner on the session bus.\n"
                                        "\n"
                                        "commands:\n";
constexpr std::string_view kUsageTail = "\n"
                                        "options:\n"
                                        "  --verbose, -v    write the link's log lines to standard error\n"
                                        "  --help, -h       show this text\n"
                                        "  --version        show the version\n"
                                        "\n"
                                        "Messages are believed only from the process that owns local.BeaconScanner.\n"
                                        "A usage error exits with status 2.\n";

}  // namespace

std::string CompanionOptions::usage()
{
    std::string text(kUsageHead);
    for (const auto& command : CompanionCommand::all()) {
        text += command.usage;
    }
    return text + std::string(kUsageTail);
}

std::string CompanionOptions::usage(const CompanionCommand& command)
{
    // The same frame around a single row, for help asked together with a command.
    return std::string(kUsageHead) + std::string(command.usage) + std::string(kUsageTail);
}

std::string CompanionOptions::version()
{
    return fmt::format("beacon-companion {}\n", BEACON_VERSION);
}
