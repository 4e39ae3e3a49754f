/*
 * Keeps the latest publication, the scanner and Bluetooth states and the recent events, and shows
 * them either as a redrawn screen or as appended lines. The show methods update this state first
 * and then redraw or write, depending on terminal_. refresh has to be called regularly, since ages
 * and staleness change without any event. Two clocks are in use: the wall clock for the times and
 * ages shown, and the run loop's clock for measuring how long no publication came.
 */
#include "WatchDisplay.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>
#include <ostream>

#include <fmt/format.h>

#include "TerminalText.h"
#include "core/RunLoop.h"

namespace {

// The alternate screen keeps the redraws out of the terminal's scrollback
// (and tmux's); the cursor is hidden while it is shown.
constexpr const char* kEnterScreen = "\x1b[?1049h\x1b[?25l";
// Undoes kEnterScreen in reverse order: the cursor is shown again, then the normal screen returns.
constexpr const char* kLeaveScreen = "\x1b[?25h\x1b[?1049l";
constexpr const char* kCursorHome = "\x1b[H";
constexpr const char* kClearLine = "\x1b[2K";
constexpr const char* kClearBelow = "\x1b[J";
constexpr std::size_t kDefaultColumns = 80;

bool isContinuationByte(char c)
{
    // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. "é" is C3 A9: A9
    // masked with C0 gives 80, C3 gives C0.
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

}  // namespace

WatchDisplay::Environment WatchDisplay::terminalEnvironment()
{
    return Environment{
        [] {
            using namespace std::chrono;
            return duration<double>(system_clock::now().time_since_epoch()).count();
        },
        [] {
            winsize size{};
            // The call can succeed and still report 0 columns; taken as it is, that would cut
            // every line to nothing.
            if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
                return kDefaultColumns;
            }
            return static_cast<std::size_t>(size.ws_col);
        },
    };
}

WatchDisplay::WatchDisplay(std::ostream& out, bool terminal, Environment environment)
    : out_(out),
      terminal_(terminal),
      environment_(std::move(environment)),
      startedAt_(platform::RunLoop::current().now())
{
    // The first frame is drawn at once, before anything is known, so the screen does not stay
    // blank until the first event.
    if (terminal_) {
        out_ << kEnterScreen;
        redraw();
    }
}

WatchDisplay::~WatchDisplay()
{
    // Without this the shell would be left on the alternate screen with a hidden cursor.
    if (terminal_) {
        out_ << kLeaveScreen << std::flush;
    }
}

void WatchDisplay::showPublication(std::vector<BeaconRow> rows)
{
    rows_ = std::move(rows);
    // The history has to be extended before the redraw, which draws the sparklines from it.
    history_.addPublication(rows_);
    publishedAt_ = environment_.wallClock();
    lastPublicationAt_ = platform::RunLoop::current().now();
    // Allows refresh to report staleness once more if publications stop again.
    staleReported_ = false;
    ++publications_;
    // The scanner publishes only while it scans, and scans only while
    // Bluetooth is on: a watch started after the state was reported learns
    // it here.
    if (!bluetoothState_) {
        bluetoothState_ = JsonDataTypeBluetoothTurnOn;
    }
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

void WatchDisplay::showScannerPresence(bool running)
{
    // An empty scannerRunning_ marks the first report, which is shown even when it says that no
    // scanner runs. Later reports count only when they differ. The reports false, true, false,
    // true give "waiting for one", "is running", "has left" and "again".
    const bool first = !scannerRunning_.has_value();
    if (!first && *scannerRunning_ == running) {
        return;
    }
    scannerRunning_ = running;
    if (running) {
        showEvent(scannerSeen_ ? "beacon-scanner is on the session bus again" : "beacon-scanner is running");
        scannerSeen_ = true;
    } else {
        showEvent(first ? "no beacon-scanner is running; waiting for one"
                        : "beacon-scanner has left the session bus: it is no longer running");
    }
}

void WatchDisplay::showEvent(const std::string& event)
{
    if (!terminal_) {
        writeLine(event);
        return;
    }
    // The time is fixed as the event arrives, so later redraws do not change it. Beyond
    // kEventsShown the oldest event goes.
    events_.push_back(clockTime(environment_.wallClock()) + "  " + event);
    while (events_.size() > kEventsShown) {
        events_.pop_front();
    }
    redraw();
}

void WatchDisplay::refresh()
{
    // A scanner not reported on yet counts as running, so that its silence is told. One known to
    // be gone has had its own event, and staleReported_ stays unset in case it comes back and is
    // silent.
    if (isStale() && !staleReported_ && scannerRunning_.value_or(true)) {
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
    case JsonDataTypeBluetoothTurnOn: return "on";
    case JsonDataTypeBluetoothTurnOff: return "off";
    case JsonDataTypeBluetoothUnsupported: return "unsupported";
    default: return fmt::format("code {}", static_cast<std::uint64_t>(*state));
    }
}

double WatchDisplay::secondsWithoutPublication() const
{
    // Before the first publication the time counts from the start of the display, so a scanner
    // that never publishes becomes stale too.
    const auto since = lastPublicationAt_.value_or(startedAt_);
    return platform::Seconds(platform::RunLoop::current().now() - since).count();
}

bool WatchDisplay::isStale() const
{
    return secondsWithoutPublication() >= kStaleAfter;
}

// The line under the header: what is wrong with the table, if anything.
std::string WatchDisplay::statusLine() const
{
    // An empty optional does not equal false, so an unknown scanner goes on to the staleness
    // check. A scanner that is gone takes precedence over a stale table, as it explains it.
    if (scannerRunning_ == false) {
        return publications_ == 0 ? "no beacon-scanner is running on this session bus"
                                  : "beacon-scanner is gone: the table is its last publication";
    }
    if (!isStale()) {
        return {};
    }
    // Rounded down, so 10.9 s reads as 10 and the number never runs ahead of the time passed.
    const auto seconds = static_cast<long long>(std::floor(secondsWithoutPublication()));
    if (publications_ == 0) {
        return fmt::format("no publication yet after {} s (one is due every {:g} s)", seconds, kPublicationPeriod);
    }
    return fmt::format("STALE: no publication for {} s (one is due every {:g} s)", seconds, kPublicationPeriod);
}

// The lines around the table are counted by hand in tableLinesThatFit; a line added or removed
// here has to be changed there as well, or the frame may outgrow the screen.
std::vector<std::string> WatchDisplay::screenLines() const
{
    const double now = environment_.wallClock();
    const std::size_t columns = environment_.columns();
    std::vector<std::string> lines;
    const char* scanner = !scannerRunning_ ? "?" : *scannerRunning_ ? "running" : "gone";
    std::string header = fmt::format("beacon-scanner: {}   Bluetooth: {}   publications: {}", scanner,
                                     bluetoothStateName(bluetoothState_), publications_);
    if (publishedAt_) {
        header += fmt::format(", last {}", clockTime(*publishedAt_));
    }
    lines.push_back(header);
    lines.push_back(statusLine());
    lines.emplace_back();
    for (auto& line : BeaconTable::tableLines(rows_, now, columns, &history_, tableLinesThatFit())) {
        lines.push_back(std::move(line));
    }
    lines.emplace_back();
    lines.emplace_back("events:");
    for (const auto& event : events_) {
        lines.push_back("  " + event);
    }
    lines.emplace_back();
    lines.emplace_back("Ctrl-C to quit");
    // A line wider than the terminal would wrap and take two rows, which would upset the row count
    // and scroll the frame.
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
    const auto lines = screenLines();
    std::string frame = kCursorHome;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        frame += kClearLine + lines[i] + (i + 1 < lines.size() ? "\n" : "");
    }
    frame += kClearBelow;
    out_ << frame << std::flush;
}

std::size_t WatchDisplay::tableLinesThatFit() const
{
    // Everything on the screen but the table: the header, the status line and
    // a blank, the events block with its blank and heading, and the closing
    // hint with its blank.
    const std::size_t around = 3 + 2 + events_.size() + 2;
    const std::size_t rows = TerminalText::screenRows(kFallbackScreenRows);
    // With six events 13 lines surround the table, which leaves it 11 of 24 rows. The comparison
    // also keeps the unsigned subtraction from wrapping on a very low terminal, where the table is
    // given 2 lines.
    return rows > around ? rows - around : 2;
}

void WatchDisplay::writeLine(const std::string& text)
{
    // Flushed line by line, so that a log or pipe gets each event as it happens.
    out_ << clockTime(environment_.wallClock()) << ' ' << text << '\n' << std::flush;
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

std::string WatchDisplay::fitted(const std::string& line, std::size_t columns)
{
    std::size_t codePoints = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        // Cuts before the first byte of the code point that is one too many, so no character is
        // split: "aéb" in 2 columns is cut at byte 3 and gives "aé". redraw adds its escape
        // sequences after this, so they are not counted.
        if (!isContinuationByte(line[i]) && ++codePoints > columns) {
            return line.substr(0, i);
        }
    }
    return line;
}
