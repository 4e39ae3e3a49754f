#include "companion/watch/WatchDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ostream>

#include <fmt/format.h>

#include "companion/watch/TerminalText.h"
#include "core/RunLoop.h"
#include "core/VisibleText.h"

using platform::VisibleText;

using contract::BluetoothState;

namespace {

// The alternate screen keeps the redraws out of the terminal's scrollback
// (and tmux's); the cursor is hidden while it is shown.
constexpr const char* kEnterScreen = "\x1b[?1049h\x1b[?25l";
constexpr const char* kLeaveScreen = "\x1b[?25h\x1b[?1049l";
constexpr const char* kCursorHome = "\x1b[H";
constexpr const char* kClearLine = "\x1b[2K";
constexpr const char* kClearBelow = "\x1b[J";
constexpr const char* kQuitHint = "q or Ctrl-C to quit";
constexpr std::size_t kDefaultColumns = 80;
constexpr std::size_t kDefaultRows = 24;
// The header and the status line are always shown; below them the hint
// needs this many lines left, so that the table keeps at least two.
constexpr std::size_t kTopLines = 2;
constexpr std::size_t kRoomForHint = 3;

bool isContinuationByte(char c)
{
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

winsize terminalSize()
{
    winsize size{};
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return winsize{};
    }
    return size;
}

}  // namespace

WatchDisplay::Environment WatchDisplay::terminalEnvironment()
{
    const char* noColour = std::getenv("NO_COLOR");
    return Environment{
        [] {
            using namespace std::chrono;
            return duration<double>(system_clock::now().time_since_epoch()).count();
        },
        [] {
            const auto columns = terminalSize().ws_col;
            return columns == 0 ? kDefaultColumns : std::size_t{columns};
        },
        [] {
            const auto rows = terminalSize().ws_row;
            return rows == 0 ? kDefaultRows : std::size_t{rows};
        },
        noColour == nullptr || *noColour == '\0',
    };
}

WatchDisplay::WatchDisplay(std::ostream& out, bool terminal, Environment environment)
    : out_(out),
      terminal_(terminal),
      environment_(std::move(environment)),
      startedAt_(platform::RunLoop::current().now())
{
    if (terminal_) {
        out_ << kEnterScreen;
        redraw();
    }
}

WatchDisplay::~WatchDisplay()
{
    if (terminal_) {
        out_ << kLeaveScreen << std::flush;
    }
}

void WatchDisplay::showPublication(std::vector<BeaconRow> rows)
{
    rows_ = std::move(rows);
    history_.addPublication(rows_);
    publishedAt_ = environment_.wallClock();
    lastPublicationAt_ = platform::RunLoop::current().now();
    staleReported_ = false;
    ++publications_;
    // The scanner publishes while it scans, which needs Bluetooth on, and
    // keeps publishing the last list it heard when Bluetooth becomes
    // unsupported. A watch that has not learnt the state takes it as on.
    if (!bluetoothState_ || bluetoothIs(BluetoothState::Unknown)) {
        bluetoothState_ = contract::bluetoothStateName(BluetoothState::On);
    }
    rowsNotCurrent_ = bluetoothIs(BluetoothState::Unsupported);
    if (terminal_) {
        redraw();
        return;
    }
    writeLine(fmt::format("publication: {} beacon{}{}", rows_.size(), rows_.size() == 1 ? "" : "s",
                          rowsNotCurrent_ ? " (not current: Bluetooth is unsupported)" : ""));
    for (const auto& row : rows_) {
        writeLine("  " + BeaconTable::plainLine(row, *publishedAt_));
    }
}

void WatchDisplay::showBluetoothState(JsonDataType state)
{
    showBluetoothState(bluetoothStateName(state));
}

void WatchDisplay::showBluetoothState(const std::string& state)
{
    if (bluetoothState_ == state) {
        redraw();
        return;
    }
    bluetoothState_ = state;
    showEvent("bluetooth: " + VisibleText::escapedWithin(state, 32));
}

void WatchDisplay::showScannerPresence(bool running)
{
    const bool first = !scannerRunning_.has_value();
    // A running owner named as no scanner may still turn out to be one.
    if (!first && *scannerRunning_ == running && !(running && squatter_)) {
        return;
    }
    scannerRunning_ = running;
    squatter_.reset();
    if (running) {
        showEvent(scannerSeen_ ? "beacon-scanner is on the session bus again" : "beacon-scanner is running");
        scannerSeen_ = true;
        return;
    }
    // What a scanner that left said about Bluetooth holds no longer.
    bluetoothState_.reset();
    showEvent(first ? "no beacon-scanner is running; waiting for one"
                    : "beacon-scanner has left the session bus: it is no longer running");
}

void WatchDisplay::showSquatter(const std::string& text)
{
    squatter_ = text;
    bluetoothState_.reset();
    showEvent(text);
}

void WatchDisplay::showEvent(const std::string& event)
{
    if (!terminal_) {
        writeLine(event);
        return;
    }
    events_.push_back(TerminalText::clockTime(environment_.wallClock()) + "  " + event);
    while (events_.size() > kEventsKept) {
        events_.pop_front();
    }
    redraw();
}

void WatchDisplay::refresh()
{
    if (isStale() && !staleReported_ && scannerRunning_.value_or(true) && bluetoothLine().empty()) {
        staleReported_ = true;
        if (!terminal_) {
            writeLine(statusLine());
        }
    }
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
    case JsonDataTypeBluetoothTurnOn: return std::string(contract::bluetoothStateName(BluetoothState::On));
    case JsonDataTypeBluetoothTurnOff: return std::string(contract::bluetoothStateName(BluetoothState::Off));
    case JsonDataTypeBluetoothUnsupported:
        return std::string(contract::bluetoothStateName(BluetoothState::Unsupported));
    default: return fmt::format("code {}", static_cast<std::uint64_t>(*state));
    }
}

bool WatchDisplay::bluetoothIs(BluetoothState state) const
{
    return bluetoothState_ == contract::bluetoothStateName(state);
}

double WatchDisplay::secondsWithoutPublication() const
{
    const auto since = lastPublicationAt_.value_or(startedAt_);
    return platform::Seconds(platform::RunLoop::current().now() - since).count();
}

bool WatchDisplay::isStale() const
{
    return secondsWithoutPublication() >= kStaleAfter;
}

// What a Bluetooth state means for the publications; empty while it lets
// them come.
std::string WatchDisplay::bluetoothLine() const
{
    if (bluetoothIs(BluetoothState::Off)) {
        return "Bluetooth is off: no publications until it is turned on";
    }
    if (bluetoothIs(BluetoothState::Unsupported)) {
        return rowsNotCurrent_ ? "Bluetooth is unsupported: the beacons below are the last heard, not current"
                               : "Bluetooth is unsupported here: no beacons can be heard";
    }
    if (bluetoothIs(BluetoothState::Unauthorized)) {
        return "Bluetooth is not authorized for this user: nothing is scanned";
    }
    if (bluetoothIs(BluetoothState::Resetting)) {
        return "Bluetooth is resetting";
    }
    return {};
}

// The line under the header: what is wrong with the table, if anything.
std::string WatchDisplay::statusLine() const
{
    if (scannerRunning_ == false) {
        return publications_ == 0 ? "no beacon-scanner is running on this session bus"
                                  : "beacon-scanner is gone: the table is its last publication";
    }
    if (squatter_) {
        return *squatter_;
    }
    if (auto line = bluetoothLine(); !line.empty()) {
        return line;
    }
    if (!isStale()) {
        return {};
    }
    const auto seconds = static_cast<long long>(std::floor(secondsWithoutPublication()));
    if (publications_ == 0) {
        return fmt::format("no publication yet after {} s (one is due every {:g} s)", seconds,
                           contract::kPublicationPeriod);
    }
    return fmt::format("STALE: no publication for {} s (one is due every {:g} s)", seconds,
                       contract::kPublicationPeriod);
}

// The long form where it fits, a shorter one on a narrow terminal.
std::string WatchDisplay::headerLine(std::size_t columns) const
{
    const char* scanner = !scannerRunning_ ? "?" : squatter_ ? "not a scanner" : *scannerRunning_ ? "running" : "gone";
    const auto bluetooth = bluetoothState_ ? VisibleText::escapedWithin(*bluetoothState_, 16) : "not reported yet";
    const auto last = publishedAt_ ? fmt::format(" {}", TerminalText::clockTime(*publishedAt_)) : std::string();
    const auto header =
        fmt::format("beacon-scanner: {}   Bluetooth: {}   publications: {}", scanner, bluetooth, publications_);
    if (header.size() + last.size() + 6 <= columns) {
        return publishedAt_ ? fmt::format("{}, last{}", header, last) : header;
    }
    if (header.size() <= columns) {
        return header;
    }
    return fmt::format("{} | BT {} | {} pub.{}", scanner, bluetooth, publications_, last);
}

std::vector<std::string> WatchDisplay::screenLines() const
{
    const double now = environment_.wallClock();
    const std::size_t columns = environment_.columns();
    const std::size_t height = environment_.rows();
    std::vector<std::string> lines = {headerLine(columns), statusLine()};
    // Below the header and the status line: the beacons first, then the
    // events, then the hint; blank lines between them only when all fit.
    std::size_t budget = height > kTopLines ? height - kTopLines : 0;
    const bool hint = budget >= kRoomForHint;
    budget -= hint ? 1 : 0;
    auto table = BeaconTable::tableLines(rows_, now, columns, &history_, budget, environment_.colour);
    const bool spacious = budget >= table.size() + 1 + events_.size() + 3;
    if (spacious) {
        lines.emplace_back();
    }
    for (auto& line : table) {
        lines.push_back(std::move(line));
    }
    const std::size_t used = lines.size() - kTopLines;
    const std::size_t left = budget > used ? budget - used : 0;
    if (spacious) {
        lines.emplace_back();
    }
    if (spacious || left >= 2) {
        lines.emplace_back("events:");
        const std::size_t shown = spacious ? events_.size() : std::min(events_.size(), left - 1);
        for (auto it = events_.end() - static_cast<std::ptrdiff_t>(shown); it != events_.end(); ++it) {
            lines.push_back("  " + *it);
        }
    }
    if (spacious) {
        lines.emplace_back();
    }
    if (hint) {
        lines.emplace_back(kQuitHint);
    }
    if (lines.size() > height) {
        lines.resize(height);
    }
    for (auto& line : lines) {
        line = fitted(line, columns);
    }
    return lines;
}

// Every line is cleared as it is written and nothing follows the last one,
// so that a frame never scrolls the screen and a shorter frame leaves nothing
// of the one before.
void WatchDisplay::redraw()
{
    if (!terminal_) {
        return;
    }
    const auto lines = screenLines();
    std::string frame = kCursorHome;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        frame += kClearLine + lines[i] + (i + 1 < lines.size() ? "\n" : "");
    }
    frame += kClearBelow;
    out_ << frame << std::flush;
}

void WatchDisplay::writeLine(const std::string& text)
{
    out_ << TerminalText::clockTime(environment_.wallClock()) << ' ' << text << '\n' << std::flush;
}

// Cut to the width in columns. Text from the bus is escaped before it gets
// here, so an escape sequence is one of ours (a colour) and takes no column.
std::string WatchDisplay::fitted(const std::string& line, std::size_t columns)
{
    std::size_t codePoints = 0;
    bool inEscape = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\x1b') {
            inEscape = true;
        } else if (inEscape) {
            inEscape = !(line[i] >= '@' && line[i] <= '~' && line[i] != '[');
        } else if (!isContinuationByte(line[i]) && ++codePoints > columns) {
            return line.substr(0, i) + (line.find('\x1b') != std::string::npos ? "\x1b[0m" : "");
        }
    }
    return line;
}
