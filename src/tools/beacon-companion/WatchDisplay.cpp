#include "WatchDisplay.h"

#include <chrono>
#include <ctime>
#include <ostream>

#include <fmt/format.h>

#include "TerminalText.h"

namespace {

// Cursor home, then clear the screen.
constexpr const char* kClearScreen = "\x1b[H\x1b[2J";

}  // namespace

WatchDisplay::WatchDisplay(std::ostream& out, bool terminal) : out_(out), terminal_(terminal)
{
    if (terminal_) {
        redraw();
    }
}

void WatchDisplay::showPublication(std::vector<BeaconRow> rows)
{
    rows_ = std::move(rows);
    publishedAt_ = wallClockNow();
    ++publications_;
    if (terminal_) {
        redraw();
        return;
    }
    writeLine(fmt::format("publication: {} beacon{}", rows_.size(), rows_.size() == 1 ? "" : "s"));
    for (const auto& row : rows_) {
        writeLine("  " + BeaconTable::plainLine(row, *publishedAt_));
    }
}

void WatchDisplay::showBluetoothState(JsonDataType state)
{
    bluetoothState_ = state;
    showEvent("bluetooth: " + bluetoothStateName(state));
}

void WatchDisplay::showEvent(const std::string& event)
{
    if (!terminal_) {
        writeLine(event);
        return;
    }
    events_.push_back(clockTime(wallClockNow()) + "  " + event);
    while (events_.size() > kEventsShown) {
        events_.pop_front();
    }
    redraw();
}

void WatchDisplay::refresh()
{
    if (terminal_) {
        redraw();
    }
}

std::string WatchDisplay::bluetoothStateName(const std::optional<JsonDataType>& state)
{
    if (!state) {
        return "not reported yet";
    }
    switch (*state) {
    case JsonDataTypeBluetoothTurnOn: return "on";
    case JsonDataTypeBluetoothTurnOff: return "off";
    case JsonDataTypeBluetoothUnsupported: return "unsupported";
    default: return fmt::format("code {}", static_cast<std::uint64_t>(*state));
    }
}

void WatchDisplay::redraw()
{
    const double now = wallClockNow();
    std::string screen = kClearScreen;
    screen += fmt::format("beacon-companion watch    Bluetooth: {}    publications: {}", bluetoothStateName(bluetoothState_),
                          publications_);
    if (publishedAt_) {
        screen += fmt::format(" (last {}, {} beacon{})", clockTime(*publishedAt_), rows_.size(),
                              rows_.size() == 1 ? "" : "s");
    }
    screen += "\n\n";
    for (const auto& line : BeaconTable::tableLines(rows_, now, tableLinesThatFit())) {
        screen += line + "\n";
    }
    screen += "\nevents:\n";
    for (const auto& event : events_) {
        screen += "  " + event + "\n";
    }
    screen += "\nCtrl-C to quit\n";
    out_ << screen << std::flush;
}

std::size_t WatchDisplay::tableLinesThatFit() const
{
    // Everything on the screen but the table: title and blank, the events
    // block with its heading, and the closing hint.
    const std::size_t around = 2 + 2 + events_.size() + 2;
    const std::size_t rows = TerminalText::screenRows(kFallbackScreenRows);
    return rows > around ? rows - around : 2;
}

void WatchDisplay::writeLine(const std::string& text)
{
    out_ << clockTime(wallClockNow()) << ' ' << text << '\n' << std::flush;
}

double WatchDisplay::wallClockNow()
{
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::string WatchDisplay::clockTime(double secondsSince1970)
{
    const auto seconds = static_cast<std::time_t>(secondsSince1970);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr) {
        return "--:--:--";
    }
    return fmt::format("{:02}:{:02}:{:02}", local.tm_hour, local.tm_min, local.tm_sec);
}
