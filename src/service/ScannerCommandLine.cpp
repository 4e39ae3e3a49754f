#include "service/ScannerCommandLine.h"

#include <fmt/format.h>

namespace {

std::string quoted(const std::string& arg)
{
    std::string out = "\"";
    for (char c : arg) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20U || byte == 0x7FU) {
            out += fmt::format("\\x{:02x}", byte);
        } else if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

}  // namespace

ScannerCommandLine ScannerCommandLine::parse(const std::vector<std::string>& args)
{
    ScannerCommandLine commandLine;
    bool help = false;
    bool version = false;
    for (const auto& arg : args) {
        if (arg == "--help") {
            help = true;
        } else if (arg == "--version") {
            version = true;
        } else {
            commandLine.ignored_.push_back(arg);
        }
    }
    if (help || version) {
        // Nothing runs, so nothing is ignored.
        commandLine.action_ = help ? Action::Help : Action::Version;
        commandLine.ignored_.clear();
    }
    return commandLine;
}

std::string ScannerCommandLine::ignoredWarning() const
{
    std::string names;
    for (const auto& arg : ignored_) {
        if (!names.empty()) {
            names += ' ';
        }
        names += quoted(arg);
    }
    return fmt::format("ignoring the argument{} {}: beacon-scanner reads none (--help tells more)",
                       ignored_.size() == 1 ? "" : "s", names);
}

std::string ScannerCommandLine::usage()
{
    return "usage: beacon-scanner [--help | --version]\n"
           "\n"
           "Hears Bluetooth LE iBeacons through BlueZ and publishes them every five seconds\n"
           "to the companion application on the user's session bus. It reads no arguments,\n"
           "files or settings, and writes its log to standard error.\n"
           "\n"
           "One scanner runs per session: it owns local.BeaconScanner on the session bus,\n"
           "and a second one exits at once. The companion owns the scanner's lifetime: it\n"
           "ends when the companion asks it to or stops answering its liveness requests\n"
           "(after about five minutes without a companion), and on SIGINT, SIGTERM or\n"
           "SIGHUP. The exit status is always 0.\n"
           "\n"
           "  --help      show this text and exit\n"
           "  --version   show the version and exit\n"
           "\n"
           "See beacon-scanner(8) and beacon-companion(1).\n";
}

std::string ScannerCommandLine::version()
{
    return fmt::format("beacon-scanner {}\n", BEACON_VERSION);
}
