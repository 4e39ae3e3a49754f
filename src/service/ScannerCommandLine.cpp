/*
 * Turns the arguments after the program name into one action and holds the texts that answer it.
 * The parser takes the whole list before choosing between help and version, but stops at the first
 * argument it does not know and keeps a message for it. No arguments leave the default action,
 * which is to run. Nothing is printed here: main writes the text and picks the exit status.
 */
#include "service/ScannerCommandLine.h"

#include <fmt/format.h>

namespace {

// Wraps an argument in double quotes and escapes it for one terminal line: a tab becomes \x09, and
// a quote or backslash gains a backslash. Bytes from 0x80 up pass unchanged, so UTF-8 text stays
// readable.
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

constexpr const char* kUsageLine = "usage: beacon-scanner [-h | --help | -V | --version]\n";

}  // namespace

ScannerCommandLine ScannerCommandLine::parse(const std::vector<std::string>& args)
{
    ScannerCommandLine commandLine;
    bool help = false;
    bool version = false;
    // An unknown argument wins wherever it stands: "-h foo" is a usage error, not help.
    for (const auto& arg : args) {
        if (arg == "-h" || arg == "--help") {
            help = true;
        } else if (arg == "-V" || arg == "--version") {
            version = true;
        } else {
            commandLine.action_ = Action::UsageError;
            commandLine.error_ = fmt::format("beacon-scanner: unknown argument {}; it takes none\n{}", quoted(arg),
                                             kUsageLine);
            return commandLine;
        }
    }
    if (help || version) {
        // With both flags given, help wins in either order.
        commandLine.action_ = help ? Action::Help : Action::Version;
    }
    return commandLine;
}

std::string ScannerCommandLine::usage()
{
    return std::string(kUsageLine) +
           "\n"
           "Hears Bluetooth LE iBeacons through BlueZ and publishes them every five seconds\n"
           "to the companion application on the user's session bus. It reads no arguments,\n"
           "files or settings, and writes its log to standard error.\n"
           "\n"
           "One scanner runs per session: it owns local.BeaconScanner on the session bus,\n"
           "and a second one exits at once. Its status is the object /local/BeaconScanner\n"
           "there (busctl --user introspect local.BeaconScanner /local/BeaconScanner).\n"
           "The companion owns the scanner's lifetime: it\n"
           "ends when the companion asks it to or stops answering its liveness requests\n"
           "(after about five minutes without a companion), and on SIGINT, SIGTERM or\n"
           "SIGHUP. Its exit status is 0, and 2 for an argument it does not know.\n"
           "\n"
           "  -h, --help      show this text and exit\n"
           "  -V, --version   show the version and exit\n"
           "\n"
           "See beacon-scanner(8) and beacon-companion(1).\n";
}

std::string ScannerCommandLine::version()
{
    return fmt::format("beacon-scanner {}\n", versionNumber());
}

// Shared by version(), which adds the program name and a newline, and by the initial bus status,
// so both report the same number.
std::string ScannerCommandLine::versionNumber()
{
    return BEACON_VERSION;
}
