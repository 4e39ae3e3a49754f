#include "StatusCommand.h"

#include <ostream>

#include <fmt/format.h>

#include "ReportedStatus.h"
#include "TerminalText.h"
#include "message/JsonText.h"

namespace {

void printJson(std::ostream& out, const JsonValue& line)
{
    out << TerminalText::jsonEscaped(JsonText::compact(line)) << '\n' << std::flush;
}

}  // namespace

StatusCommand::StatusCommand(const ScannerPresence& presence, ScannerStatusSource source, std::ostream& out,
                             std::ostream& errors, bool json, std::function<double()> wallClock)
    : presence_(presence), source_(std::move(source)), out_(out), errors_(errors), json_(json),
      wallClock_(std::move(wallClock))
{
}

int StatusCommand::run()
{
    bool running = false;
    presence_([&running](bool hasOwner) { running = hasOwner; });
    if (!running) {
        return noScanner();
    }
    const auto properties = source_.read();
    if (!properties) {
        return squatted();
    }
    const auto status = ReportedStatus::fromProperties(*properties);
    const auto pid = source_.ownerPid();
    if (json_) {
        printJson(out_, {{"scanner", "running"}, {"pid", pid ? JsonValue(*pid) : JsonValue(nullptr)},
                         {"status", status.toJson()}});
        return 0;
    }
    out_ << "beacon-scanner is running" << (pid ? fmt::format(" (pid {})", *pid) : "") << '\n';
    for (const auto& line : status.lines(wallClock_())) {
        out_ << "  " << line << '\n';
    }
    out_ << std::flush;
    return 0;
}

int StatusCommand::noScanner()
{
    if (json_) {
        printJson(out_, {{"scanner", "none"}});
    } else {
        errors_ << "beacon-companion: no beacon-scanner is running on this session bus\n" << std::flush;
    }
    return 1;
}

int StatusCommand::squatted()
{
    const auto pid = source_.ownerPid();
    if (json_) {
        printJson(out_, {{"scanner", "other"}, {"pid", pid ? JsonValue(*pid) : JsonValue(nullptr)}});
    } else {
        errors_ << "beacon-companion: " << ReportedStatus::squatterText(pid) << '\n' << std::flush;
    }
    return 1;
}
