/*
 * Prints one report on the scanner and returns the exit status: 0 when it is running, 1 otherwise.
 * run first asks whether the bus name has an owner, then reads the status properties; an owned
 * name without properties means another program holds it. Each outcome has a JSON form, written to
 * out_, and a text form, which goes to errors_ in the two failing cases.
 */
#include "tools/beacon-companion/StatusCommand.h"

#include <cmath>
#include <ostream>

#include <fmt/format.h>

#include "companion/ReportedStatus.h"
#include "companion/watch/TerminalText.h"
#include "core/VisibleText.h"
#include "message/JsonText.h"

namespace {

// A text from another process shown on one line keeps a sane length.
constexpr std::size_t kTextWidth = 64;
constexpr const char* kMissing = "?";

// Escapes the finished line as a whole, so text from the scanner inside it is covered too.
void printJson(std::ostream& out, const JsonValue& line)
{
    out << platform::VisibleText::jsonEscaped(JsonText::compact(line)) << '\n' << std::flush;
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
    // running is read right after this call, so the callback has to run before it returns; if it
    // does not, the scanner counts as absent.
    presence_([&running](bool hasOwner) { running = hasOwner; });
    if (!running) {
        return noScanner();
    }
    const auto properties = source_.read();
    if (!properties) {
        return squatted();
    }
    const auto status = ReportedStatus::fromProperties(*properties);
    // The pid is extra: without one the report still succeeds, with null in JSON and nothing in
    // the text.
    const auto pid = source_.ownerPid();
    if (json_) {
        printJson(out_, {{"scanner", "running"}, {"pid", pid ? JsonValue(*pid) : JsonValue(nullptr)},
                         {"status", status.toJson()}});
        return 0;
    }
    out_ << "beacon-scanner is running" << (pid ? fmt::format(" (pid {})", *pid) : "") << '\n';
    for (const auto& line : lines(status, wallClock_())) {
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

// now is passed in, so the age depends on the caller's clock reading alone. The rows match those
// of ReportedStatus::lines in order and wording.
std::vector<std::string> StatusCommand::lines(const ReportedStatus& status, double now)
{
    const auto text = [](const std::optional<std::string>& value) {
        return value ? platform::VisibleText::escapedWithin(*value, kTextWidth) : std::string(kMissing);
    };
    const auto& last = status.lastPublication();
    std::string published = kMissing;
    // Tested before isfinite because a time of 0 is finite and would otherwise be shown as a clock
    // time.
    if (last && *last <= 0.0) {
        published = "none yet";
    } else if (last && std::isfinite(*last)) {
        published = fmt::format("{} ({} s ago)", TerminalText::clockTime(*last), TerminalText::number(now - *last, 0, 10));
    }
    std::string answered = kMissing;
    // Unset differs from false: an unreported value stays a question mark, while false prints
    // "no".
    if (status.companionAnswered()) {
        answered = *status.companionAnswered() ? "yes" : "no";
    }
    return {
        "version:            " + text(status.version()),
        "Bluetooth:          " + text(status.bluetoothState()),
        "beacons:            " +
            (status.beaconCount() ? fmt::format("{}", *status.beaconCount()) : std::string(kMissing)),
        "last publication:   " + published,
        "companion answered: " + answered,
    };
}
