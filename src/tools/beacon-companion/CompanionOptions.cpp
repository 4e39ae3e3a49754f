#include "CompanionOptions.h"

#include <getopt.h>

#include <ostream>

#include <fmt/format.h>

#include "OptionNumber.h"

namespace {

// Long enough for any sensible wait, short enough for the run loop's clock.
constexpr double kMaxTimeout = 24.0 * 3600.0;

enum OptionCode : int { kJson = 1000, kTimeout, kOnce, kVersion };

// Without a leading '+' getopt_long moves the options found after the
// command in front of it, so that both orders read the same. The leading ':'
// tells a missing value from an unknown option.
constexpr const char* kShortOptions = ":hv";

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
    {nullptr, 0, nullptr, 0},
};

std::string optionName(int code)
{
    for (const auto& o : kLongOptions) {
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
    if (code >= kJson) {
        return optionName(code) + " takes no value";
    }
    if (code != 0) {
        return fmt::format("unknown option -{}", static_cast<char>(code));
    }
    return fmt::format("unknown option {}", lastRead);
}

const char* commandName(CompanionCommand command)
{
    switch (command) {
    case CompanionCommand::Watch: return "watch";
    case CompanionCommand::Ping: return "ping";
    case CompanionCommand::Exit: return "exit";
    case CompanionCommand::Status: return "status";
    case CompanionCommand::Mqtt: return "mqtt";
    case CompanionCommand::Help: return "help";
    case CompanionCommand::Version: return "--version";
    }
    return "?";
}

// getopt_long reorders the strings it is given and keeps its place in
// globals; it gets copies, and starts afresh at each parse (optind 0).
class Argv {
public:
    explicit Argv(const std::vector<std::string>& args) : storage_{"beacon-companion"}
    {
        storage_.insert(storage_.end(), args.begin(), args.end());
        for (auto& arg : storage_) {
            pointers_.push_back(arg.data());
        }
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
    opterr = 0;
    int code = 0;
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
                ok = options.bridge_.set(code, optarg != nullptr ? optarg : "", errors);
            } else {
                errors << "beacon-companion: " << unknownOptionText(optopt, argv.data()[optind - 1]) << "\n";
                ok = false;
            }
            break;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    for (int i = optind; i < argv.count(); ++i) {
        if (!options.setCommand(argv.data()[i], errors)) {
            return std::nullopt;
        }
    }
    if (options.help_) {
        options.command_ = CompanionCommand::Help;
        return options;
    }
    if (options.version_) {
        options.command_ = CompanionCommand::Version;
        return options;
    }
    if (!options.commandGiven_) {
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
    CompanionCommand command;
    if (word == "watch") {
        command = CompanionCommand::Watch;
    } else if (word == "ping") {
        command = CompanionCommand::Ping;
    } else if (word == "exit") {
        command = CompanionCommand::Exit;
    } else if (word == "status") {
        command = CompanionCommand::Status;
    } else if (word == "mqtt") {
        command = CompanionCommand::Mqtt;
    } else if (word == "help") {
        command = CompanionCommand::Help;
    } else {
        errors << "beacon-companion: unknown command " << word << "\n";
        return false;
    }
    if (commandGiven_ && command_ != command) {
        errors << "beacon-companion: give one command only\n";
        return false;
    }
    command_ = command;
    commandGiven_ = true;
    return true;
}

bool CompanionOptions::checkOptionsFitCommand(std::ostream& errors) const
{
    const bool watch = command_ == CompanionCommand::Watch;
    const bool ping = command_ == CompanionCommand::Ping;
    const bool exit = command_ == CompanionCommand::Exit;
    const bool status = command_ == CompanionCommand::Status;
    const auto refuse = [&errors, this](const char* option) {
        errors << "beacon-companion: " << commandName(command_) << " does not take " << option << "\n";
        return false;
    };
    if (json_ && !(watch || ping || status)) {
        return refuse("--json");
    }
    if (once_ && !watch) {
        return refuse("--once");
    }
    if (timeout_ && watch && !once_) {
        errors << "beacon-companion: watch takes --timeout only with --once\n";
        return false;
    }
    if (timeout_ && !(watch || ping || exit)) {
        return refuse("--timeout");
    }
    if (command_ != CompanionCommand::Mqtt) {
        return !bridge_.given() || refuse("the MQTT options");
    }
    return bridge_.consistent(errors);
}

bool CompanionOptions::parseTimeout(const std::string& text, std::ostream& errors)
{
    const auto value = OptionNumber::parse(text, 0.0, kMaxTimeout, true);
    if (!value) {
        errors << "beacon-companion: --timeout wants seconds, more than 0 and at most " << kMaxTimeout << ", not \""
               << text << "\"\n";
        return false;
    }
    timeout_ = *value;
    return true;
}

double CompanionOptions::timeout() const
{
    if (timeout_) {
        return *timeout_;
    }
    return command_ == CompanionCommand::Watch ? kDefaultOnceTimeout : kDefaultTimeout;
}

std::string CompanionOptions::usage()
{
    return "usage: beacon-companion [--verbose] <command> [options]\n"
           "\n"
           "Speaks the companion app's side of the link with beacon-scanner on the session bus.\n"
           "\n"
           "commands:\n"
           "  watch [--json] [--once [--timeout S]]\n"
           "                   show the beacons of every publication, with a sparkline of each\n"
           "                   one's RSSI, and the Bluetooth state; answer the scanner's liveness\n"
           "                   requests and Bluetooth-off reports as the companion does; runs\n"
           "                   until q, SIGINT, SIGTERM or SIGHUP. --json prints every message as one\n"
           "                   compact JSON line; --once prints the first publication and exits\n"
           "                   (1 when none comes within S seconds, default 12)\n"
           "  ping [--json] [--timeout S]\n"
           "                   ask the scanner whether it is alive; status 0 when it answers within\n"
           "                   S seconds (default 3), 1 otherwise (at once when none runs)\n"
           "  exit [--timeout S]\n"
           "                   ask the scanner to exit and wait up to S seconds (default 3) for it\n"
           "                   to leave the session bus; status 0 when it did, 1 when it did not\n"
           "                   or none was running\n"
           "  status [--json]  show what the running scanner says about itself: its version,\n"
           "                   the Bluetooth state, the beacons in its list, its last\n"
           "                   publication, whether the companion answered its last liveness\n"
           "                   check; status 1 when no scanner runs or another process holds\n"
           "                   its bus name. --json prints it as one JSON line\n"
           "  mqtt [--broker URL] [--room NAME] [--prefix P] [--client-id ID] [--user NAME]\n"
           "       [--password-file F] [--ca-file F] [--cert-file F --key-file F] [--qos 0|1]\n"
           "       [--away S] [--min-interval S] [--max-interval S] [--min-change M] [--discovery]\n"
           "                   forward what the scanner hears to an MQTT broker as a room-presence\n"
           "                   node (topics <prefix>/devices/<id>/<room>, <prefix>/rooms/<room>/...),\n"
           "                   answering the scanner as watch does. URL mqtt://host[:port] or\n"
           "                   mqtts://host[:port] (default mqtt://localhost); room: the host name;\n"
           "                   prefix espresense; the password from the file or BEACON_MQTT_PASSWORD;\n"
           "                   with mqtts://, --cert-file and --key-file log in with a client\n"
           "                   certificate (PEM);\n"
           "                   a beacon is away after S seconds unheard (120), reported at most every\n"
           "                   --min-interval (10) unless it moved --min-change metres (0.5), and at\n"
           "                   least every --max-interval (60); --discovery announces Home Assistant\n"
           "                   sensors. Runs until SIGINT, SIGTERM or SIGHUP; status 2 when the\n"
           "                   broker refuses the settings\n"
           "  help             show this text\n"
           "\n"
           "options:\n"
           "  --verbose, -v    write the link's log lines to standard error\n"
           "  --help, -h       show this text\n"
           "  --version        show the version\n"
           "\n"
           "Messages are believed only from the process that owns local.BeaconScanner.\n"
           "A usage error exits with status 2.\n";
}

std::string CompanionOptions::version()
{
    return fmt::format("beacon-companion {}\n", BEACON_VERSION);
}
