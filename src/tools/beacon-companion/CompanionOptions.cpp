#include "CompanionOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ostream>

namespace {

// Long enough for any sensible wait, short enough for the run loop's clock.
constexpr double kMaxTimeout = 24.0 * 3600.0;

}  // namespace

std::optional<CompanionOptions> CompanionOptions::parse(const std::vector<std::string>& args, std::ostream& errors)
{
    CompanionOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        bool ok = true;
        if (arg == "--json") {
            options.json_ = true;
        } else if (arg == "--verbose" || arg == "-v") {
            options.verbose_ = true;
        } else if (arg == "--help" || arg == "-h") {
            ok = options.setCommand("help", errors);
        } else if (arg == "--timeout") {
            if (i + 1 == args.size()) {
                errors << "beacon-companion: --timeout needs a number of seconds\n";
                return std::nullopt;
            }
            ok = options.parseTimeout(args[++i], errors);
        } else if (arg.starts_with("--timeout=")) {
            ok = options.parseTimeout(arg.substr(std::string("--timeout=").size()), errors);
        } else if (arg.starts_with("-")) {
            errors << "beacon-companion: unknown option " << arg << "\n";
            ok = false;
        } else {
            ok = options.setCommand(arg, errors);
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    if (!options.commandGiven_) {
        errors << "beacon-companion: no command given\n";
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

bool CompanionOptions::parseTimeout(const std::string& text, std::ostream& errors)
{
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || end != text.c_str() + text.size() || errno != 0 || !std::isfinite(value) || value <= 0.0 ||
        value > kMaxTimeout) {
        errors << "beacon-companion: --timeout wants seconds, more than 0 and at most " << kMaxTimeout << ", not \""
               << text << "\"\n";
        return false;
    }
    timeout_ = value;
    return true;
}

std::string CompanionOptions::usage()
{
    return "usage: beacon-companion [--json] [--verbose] <command>\n"
           "\n"
           "Speaks the companion app's side of the link with beacon-scanner on the session bus.\n"
           "\n"
           "commands:\n"
           "  watch            show the beacons of every publication and the Bluetooth state as it\n"
           "                   changes; answer the scanner's liveness requests and Bluetooth-off\n"
           "                   reports as the companion does; runs until SIGINT or SIGTERM\n"
           "  ping [--timeout S]\n"
           "                   ask the scanner whether it is alive; status 0 when it answers within\n"
           "                   S seconds (default 3), 1 otherwise\n"
           "  exit             ask the scanner to exit\n"
           "  help             show this text\n"
           "\n"
           "options:\n"
           "  --json           print every message received as one compact JSON line\n"
           "  --verbose, -v    write the link's log lines to standard error\n";
}
