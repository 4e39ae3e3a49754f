#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "companion/watch/WatchDisplay.h"
#include "support/VirtualTime.h"

namespace {

// The wall clock given to the display; ages are measured against it, apart from the virtual clock
// that staleness uses.
constexpr double kWallClock = 1'700'000'000.0;

// Leaves out UTF-8 continuation bytes, so a block of the sparkline counts as one column and not as
// three.
std::size_t codePoints(const std::string& text)
{
    std::size_t count = 0;
    for (char c : text) {
        count += (static_cast<unsigned char>(c) & 0xC0U) == 0x80U ? 0 : 1;
    }
    return count;
}

// Scanned at the frozen wall-clock time, and with proximity 3, which the table shows as Far.
BeaconRow beacon(std::int64_t minor, std::int64_t rssi)
{
    BeaconRow row;
    row.proximityUUID = "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0";
    row.major = 1;
    row.minor = minor;
    row.name = "Lobby";
    row.rssi = rssi;
    row.distance = 2.5;
    row.proximity = 3;
    row.scanTime = kWallClock;
    return row;
}

// A display on a terminal of 80x24 whose wall clock stands still, and
// whose staleness runs on the virtual clock.
class WatchDisplayTest : public ::testing::Test {
protected:
    WatchDisplay::Environment environment()
    {
        // The size is read through the fixture whenever the display asks, while the colour flag is
        // copied at this moment. Changing colour later has no effect on a display already made.
        return {[] { return kWallClock; }, [this] { return columns; }, [this] { return rows; }, colour};
    }

    // The lines of the last frame drawn.
    std::vector<std::string> screen() const
    {
        const std::string text = out.str();
        // The stream holds everything written so far. A frame begins by sending the cursor home,
        // so the last such code marks the newest frame.
        const auto start = text.rfind("\x1b[H");
        EXPECT_NE(start, std::string::npos);
        // Skips the three bytes of that code.
        std::string frame = text.substr(start + 3);
        std::vector<std::string> lines;
        std::istringstream in(frame);
        for (std::string line; std::getline(in, line);) {
            // Only the codes used for drawing a frame or leaving the screen are removed. Any other
            // escape stays in the line, so a test can still find one that slipped in from the
            // content.
            for (const char* code : {"\x1b[2K", "\x1b[J", "\x1b[?25h", "\x1b[?1049l"}) {
                for (auto at = line.find(code); at != std::string::npos; at = line.find(code)) {
                    line.erase(at, std::string(code).size());
                }
            }
            // Empty lines are kept, because tests address the notice by its position.
            lines.push_back(line);
        }
        return lines;
    }

    std::string screenText() const
    {
        std::string text;
        for (const auto& line : screen()) {
            text += line + "\n";
        }
        return text;
    }

    VirtualTime time;
    // A member, so it outlives the displays made inside the tests and still takes what they write
    // when they end.
    std::ostringstream out;
    std::size_t columns = 80;
    std::size_t rows = 24;
    bool colour = false;
};

TEST_F(WatchDisplayTest, UsesTheAlternateScreenAndLeavesIt)
{
    {
        // The inner block ends the display's life, and with it the watch, so that the closing code
        // is in the stream for the check after it.
        WatchDisplay display(out, true, environment());
        EXPECT_TRUE(out.str().starts_with("\x1b[?1049h")) << "entered before the first frame";
    }
    EXPECT_TRUE(out.str().ends_with("\x1b[?1049l")) << "left when the watch ends";
}

TEST_F(WatchDisplayTest, EightyColumnsHoldEveryLineWithASparklinePerBeacon)
{
    WatchDisplay display(out, true, environment());
    display.showScannerPresence(true);
    // Five levels, each higher than the one before, so the sparkline has to rise from left to
    // right as "▂▃▅▆▇".
    for (int rssi : {-90, -80, -70, -60, -50}) {
        display.showPublication({beacon(1, rssi), beacon(2, -100)});
        // One publication period, so the table does not turn stale between publications.
        time.runFor(5.0);
    }
    // Longer than the screen is wide, so it must be shortened to pass the width check.
    display.showEvent("an event whose text is far longer than any terminal of eighty columns could show in one line");

    const auto lines = screen();
    for (const auto& line : lines) {
        EXPECT_LE(codePoints(line), 80U) << line;
    }
    const auto text = screenText();
    EXPECT_NE(text.find("▂▃▅▆▇"), std::string::npos) << "the approaching beacon climbs:\n" << text;
    EXPECT_NE(text.find("▁▁▁▁▁"), std::string::npos) << "the distant one stays low:\n" << text;
    // The drawing codes are already stripped and colour is off, so an ESC left here would come
    // from the content.
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no escape sequence inside the frame";
}

TEST_F(WatchDisplayTest, APublicationTellsThatBluetoothIsOnWhenTheStateWasNotSeen)
{
    WatchDisplay display(out, true, environment());
    EXPECT_NE(screen().front().find("Bluetooth: not reported yet"), std::string::npos);
    // No state was reported, but beacons are being published, so the status moves from unknown to
    // on.
    display.showPublication({beacon(1, -60)});
    EXPECT_NE(screen().front().find("Bluetooth: on"), std::string::npos) << screen().front();
    display.showBluetoothState(JsonDataTypeBluetoothTurnOff);
    // A reported state outranks that conclusion: after "off", a publication changes nothing in the
    // status.
    display.showPublication({beacon(1, -60)});
    EXPECT_NE(screen().front().find("Bluetooth: off"), std::string::npos) << "a reported state stays";
}

TEST_F(WatchDisplayTest, TheTableTurnsStaleAfterTwoPeriodsWithoutAPublication)
{
    WatchDisplay display(out, true, environment());
    display.showScannerPresence(true);
    display.showPublication({beacon(1, -60)});

    // Nine seconds is short of the limit, which is two periods of 5 s.
    time.runFor(9.0);
    display.refresh();
    EXPECT_EQ(screen()[1], "") << "one period late is not stale yet";

    // Exactly 10 s now: the limit itself already counts as stale.
    time.runFor(1.0);
    display.refresh();
    EXPECT_EQ(screen()[1], "STALE: no publication for 10 s (one is due every 5 s)");

    // 14.5 s have passed and 14 is shown, so the seconds are rounded down.
    time.runFor(4.5);
    display.refresh();
    EXPECT_EQ(screen()[1], "STALE: no publication for 14 s (one is due every 5 s)");

    display.showPublication({beacon(1, -60)});
    EXPECT_EQ(screen()[1], "") << "a publication makes it fresh";
}

TEST_F(WatchDisplayTest, SaysWhenNoPublicationCameSinceTheWatchStarted)
{
    WatchDisplay display(out, true, environment());
    display.showScannerPresence(true);
    // Past two periods as well, but with no publication to be stale the notice counts from the
    // start of the watch.
    time.runFor(12.0);
    display.refresh();
    EXPECT_EQ(screen()[1], "no publication yet after 12 s (one is due every 5 s)");
}

TEST_F(WatchDisplayTest, SaysSoWhenTheScannerLeavesTheBusAndWhenItComesBack)
{
    WatchDisplay display(out, true, environment());
    display.showScannerPresence(false);
    EXPECT_NE(screenText().find("no beacon-scanner is running; waiting for one"), std::string::npos);
    // The first arrival after an empty start, so the text must not say "again".
    display.showScannerPresence(true);
    EXPECT_NE(screenText().find("beacon-scanner is running"), std::string::npos) << "its first start:\n"
                                                                                << screenText();
    EXPECT_EQ(screenText().find("again"), std::string::npos) << screenText();
    display.showPublication({beacon(1, -60)});
    // The scanner was seen running before, so this is a departure and not the wait for a first
    // start. The last table stays on the screen with a notice.
    display.showScannerPresence(false);

    EXPECT_NE(screen().front().find("beacon-scanner: gone"), std::string::npos) << screen().front();
    EXPECT_EQ(screen()[1], "beacon-scanner is gone: the table is its last publication");
    EXPECT_NE(screenText().find("beacon-scanner has left the session bus"), std::string::npos) << screenText();

    // Far beyond the 10 s after which the table would otherwise be called stale.
    time.runFor(30.0);
    display.refresh();
    EXPECT_EQ(screen()[1], "beacon-scanner is gone: the table is its last publication") << "gone outranks stale";

    display.showScannerPresence(true);
    EXPECT_NE(screen().front().find("beacon-scanner: running"), std::string::npos) << screen().front();
    EXPECT_NE(screenText().find("beacon-scanner is on the session bus again"), std::string::npos);
}

TEST_F(WatchDisplayTest, PlainOutputSaysOnceThatTheTableIsStale)
{
    WatchDisplay display(out, false, environment());
    display.showScannerPresence(true);
    display.showPublication({beacon(1, -60)});
    // The table is stale from the tenth second on, so 16 of the 25 refreshes find it stale, and
    // only the first of them may print.
    for (int second = 0; second < 25; ++second) {
        time.runFor(1.0);
        display.refresh();
    }
    const std::string text = out.str();
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << "no terminal codes in a pipe";
    const auto first = text.find("STALE: no publication for 10 s");
    EXPECT_NE(first, std::string::npos) << text;
    // Searches from just behind the first match, so a second notice is found wherever it stands.
    EXPECT_EQ(text.find("STALE", first + 1), std::string::npos) << "said once:\n" << text;

    // A publication allows the notice again. Ten more seconds are just enough to reach the limit
    // once more.
    display.showPublication({beacon(1, -60)});
    for (int second = 0; second < 10; ++second) {
        time.runFor(1.0);
        display.refresh();
    }
    EXPECT_NE(out.str().find("STALE", first + 1), std::string::npos) << "said again after the next publication";
}

// A terminal size, the beacons published, and what must be on the screen.
struct ScreenRow {
    std::size_t columns;
    std::size_t rows;
    std::size_t beacons;
    // Whether the UUID must be shown in full; otherwise it must be cut or left out.
    bool wholeUuid;
    // Whether there must still be room for the text of the latest event.
    bool events;
};

void PrintTo(const ScreenRow& row, std::ostream* os)
{
    *os << row.columns << "x" << row.rows << ", " << row.beacons << " beacons";
}

// Joins the display fixture with a parameter, so TEST_P can use both the screen helpers and
// GetParam().
class WatchScreenSizeTest : public WatchDisplayTest, public ::testing::WithParamInterface<ScreenRow> {};

TEST_P(WatchScreenSizeTest, KeepsTheStatusLineAndTheBeaconsBeforeTheEvents)
{
    const auto& size = GetParam();
    // Set before the display is made, so even its first frame has the size under test.
    columns = size.columns;
    rows = size.rows;
    WatchDisplay display(out, true, environment());
    display.showScannerPresence(true);
    display.showBluetoothState(JsonDataTypeBluetoothTurnOff);
    std::vector<BeaconRow> published;
    for (std::size_t i = 0; i < size.beacons; ++i) {
        // A different minor makes each one a beacon of its own with its own line.
        published.push_back(beacon(static_cast<std::int64_t>(i), -60));
    }
    display.showBluetoothState(JsonDataTypeBluetoothTurnOn);
    display.showPublication(published);
    display.showEvent("the scanner asked whether the companion is alive: answered");

    const auto lines = screen();
    EXPECT_LE(lines.size(), size.rows) << screenText();
    for (const auto& line : lines) {
        EXPECT_LE(codePoints(line), size.columns) << line;
    }
    ASSERT_GE(lines.size(), 2U);
    EXPECT_TRUE(lines[0].find("running") != std::string::npos) << screenText();
    std::size_t beaconLines = 0;
    for (const auto& line : lines) {
        // The name stands in each beacon's row, so counting the lines that hold it counts the
        // beacons on the screen.
        beaconLines += line.find("Lobby") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(beaconLines, size.beacons) << "every beacon is shown:\n" << screenText();
    const std::string text = screenText();
    EXPECT_EQ(text.find("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0") != std::string::npos, size.wholeUuid) << text;
    EXPECT_EQ(text.find("the scanner asked") != std::string::npos, size.events) << text;
}

// Two pairs mark the limits. The whole UUID fits in 102 columns and no longer in 101. With five
// beacons on 40 columns, 12 lines leave room for an event and 10 do not, and the beacons are kept
// in both.
INSTANTIATE_TEST_SUITE_P(Sizes, WatchScreenSizeTest,
                         ::testing::Values(ScreenRow{200, 50, 5, true, true}, ScreenRow{120, 30, 5, true, true},
                                           ScreenRow{102, 24, 5, true, true}, ScreenRow{101, 24, 5, false, true},
                                           ScreenRow{80, 24, 5, false, true}, ScreenRow{80, 24, 15, false, true},
                                           ScreenRow{40, 10, 5, false, false}, ScreenRow{40, 12, 5, false, true},
                                           ScreenRow{30, 8, 4, false, false}),
                         [](const auto& info) {
                             return std::to_string(info.param.columns) + "x" + std::to_string(info.param.rows) +
                                    "With" + std::to_string(info.param.beacons);
                         });

TEST_F(WatchDisplayTest, ASmallScreenCountsTheBeaconsItCannotShow)
{
    columns = 40;
    rows = 8;
    WatchDisplay display(out, true, environment());
    // Seven beacons are too many for eight lines. Three are shown and the count line stands for
    // the other four, while the key help keeps the last line.
    display.showPublication({beacon(1, -60), beacon(2, -61), beacon(3, -62), beacon(4, -63), beacon(5, -64),
                             beacon(6, -65), beacon(7, -66)});
    const auto lines = screen();
    EXPECT_LE(lines.size(), 8U);
    EXPECT_EQ(lines.back(), "q or Ctrl-C to quit");
    EXPECT_NE(screenText().find("... and 4 more"), std::string::npos) << screenText();
}

TEST_F(WatchDisplayTest, BluetoothOffOrUnsupportedIsSaidInsteadOfWaitingForAPublication)
{
    WatchDisplay display(out, true, environment());
    display.showScannerPresence(true);
    display.showBluetoothState(JsonDataTypeBluetoothTurnOff);
    // Long enough for the notice about a missing publication, but the known cause is given
    // instead.
    time.runFor(30.0);
    display.refresh();
    EXPECT_EQ(screen()[1], "Bluetooth is off: no publications until it is turned on");

    display.showBluetoothState(JsonDataTypeBluetoothUnsupported);
    // Read without a refresh(), so reporting a state draws a new frame by itself.
    EXPECT_EQ(screen()[1], "Bluetooth is unsupported here: no beacons can be heard");
    // A publication does arrive in spite of the unsupported state. Its beacons are shown, but
    // marked as old, and the status does not change to on.
    display.showPublication({beacon(1, -60)});
    EXPECT_EQ(screen()[1], "Bluetooth is unsupported: the beacons below are the last heard, not current");
    EXPECT_NE(screen().front().find("Bluetooth: unsupported"), std::string::npos)
        << "a publication does not turn it on";

    // Once Bluetooth is reported on, a publication clears the notice.
    display.showBluetoothState(JsonDataTypeBluetoothTurnOn);
    display.showPublication({beacon(1, -60)});
    EXPECT_EQ(screen()[1], "");
}

TEST_F(WatchDisplayTest, PlainOutputMarksAPublicationMadeWhileBluetoothIsUnsupported)
{
    WatchDisplay display(out, false, environment());
    display.showBluetoothState("unsupported");
    display.showPublication({beacon(1, -60)});
    // Plain output has no notice line above a table, so the warning stands beside the
    // publication's count.
    EXPECT_NE(out.str().find("publication: 1 beacon (not current: Bluetooth is unsupported)"), std::string::npos)
        << out.str();
}

TEST_F(WatchDisplayTest, ForgetsTheBluetoothStateWhenTheScannerLeaves)
{
    WatchDisplay display(out, true, environment());
    display.showScannerPresence(true);
    display.showBluetoothState("off");
    // The state was reported by the scanner that has now left, so it no longer holds and the
    // status returns to unknown.
    display.showScannerPresence(false);
    EXPECT_NE(screen().front().find("Bluetooth: not reported yet"), std::string::npos) << screen().front();
}

TEST_F(WatchDisplayTest, ZonesAreInColourOnlyWhenAsked)
{
    for (bool inColour : {false, true}) {
        // Has to precede environment(), which copies the flag.
        colour = inColour;
        // A new stream for each round, so the plain round and the coloured one cannot be mixed up.
        std::ostringstream frame;
        {
            WatchDisplay display(frame, true, environment());
            display.showPublication({beacon(1, -60)});
        }
        // The beacon's proximity is 3, and the red code must stand directly before its zone.
        // Without colour the same search must fail.
        EXPECT_EQ(frame.str().find("\x1b[31mFar") != std::string::npos, inColour) << "far is red";
    }
}

}  // namespace
