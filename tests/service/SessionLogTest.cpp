/*
 * Plays a scripted scanner session on virtual time, catches what it writes to standard error and
 * compares it with a recorded text. The session runs with file descriptor 2 pointing at a
 * temporary file, and timers play the radio and the companion. The caught text is then masked line
 * by line, so that ids, addresses and times do not make two runs differ. A second test skips the
 * masking and checks that a line break inside a device name cannot start a log line of its own.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <algorithm>
#include <cctype>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "ble/DesignatedProximityUUIDs.h"
#include "ble/IBeaconFrame.h"
#include "central/CentralManager.h"
#include "central/Peripheral.h"
#include "central/simulated/SimulatedRadio.h"
#include "core/Log.h"
#include "core/Number.h"
#include "core/Timer.h"
#include "core/Uuid.h"
#include "link/BeaconScanDataServerService.h"
#include "link/ChannelNames.h"
#include "message/BeaconScannerData.h"
#include "notify/inprocess/InProcessNotificationCenter.h"
#include "service/BeaconScanService.h"
#include "support/ProcessScope.h"
#include "support/StampedLine.h"
#include "support/VirtualTime.h"

namespace {

// What a scripted session writes to standard error, compared with a recording:
// the whole text and order of the lines, with what differs from run to run
// (time, process and thread ids, addresses, wall-clock times in messages,
// trace line numbers) masked. Set BEACON_RECORD_SESSION_LOG to a file name to
// write a new recording after a deliberate change of wording.
class SessionLogTest : public ::testing::Test {
protected:
    SessionLogTest()
    {
        platform::CentralManager::setFactory(radio->factory());
        platform::NotificationCenter::setDistributedCenter(center);
    }

    // Standard error goes to a file while the session runs. Lines the main
    // thread logged before (an earlier test's teardown) are held until its
    // next flush, so they are written out first, not into the file.
    std::string captureStandardError(const std::function<void()>& session) const
    {
        platform::Log::flush();
        std::FILE* file = std::tmpfile();
        // Keeps the real standard error open under another number, so it can be put back after the
        // session.
        const int saved = ::dup(STDERR_FILENO);
        ::dup2(::fileno(file), STDERR_FILENO);
        session();
        // Flushes while the file is still in place; lines held back until later would go to the
        // real standard error and be absent from the text.
        platform::Log::flush();
        ::dup2(saved, STDERR_FILENO);
        ::close(saved);
        std::string text;
        // The duplicated descriptor shares its offset with this stream, so after the session's
        // writes the position is at the end of the file.
        std::rewind(file);
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) {
            text.append(chunk, n);
        }
        std::fclose(file);
        return text;
    }

    void advertise(const platform::Uuid& uuid, std::uint16_t major, std::uint16_t minor, int rssi,
                   std::optional<std::string> name) const
    {
        platform::Uuid::Bytes tag{};
        // The device is told by the low byte of minor: 2 gives 0x02 and 0x0304 gives 0x04.
        // Repeating a minor, as the session does at 9.5 s, therefore means the same device heard
        // again.
        tag[15] = static_cast<std::uint8_t>(minor);
        auto peripheral = std::make_shared<platform::Peripheral>(platform::Uuid(tag), std::move(name));
        radio->advertise(peripheral, IBeaconFrame{uuid, major, minor, -59}.advertisementData(),
                         platform::Number::numberWithInt(rssi));
    }

    // Only posts the message and does not drain the loop, since it is called from timers while the
    // loop is already running. The message must hold a value.
    void companionSends(const std::optional<std::string>& message) const
    {
        const std::string name(channel::kBeaconFuncFromClient);
        center->postNotification(name, std::nullopt, platform::Dictionary{{name, *message}}, true);
    }

    // Bluetooth on, two beacons heard, publications, a liveness request from
    // the companion, Bluetooth off and on again, then the companion's exit
    // request, with the run-loop trace on.
    void runSession() const
    {
        auto service = BeaconScanService::sharedBeaconScanService();
        // Comes before the scanner is made, so the trace covers the loop from its first pass.
        service->addRunLoopObserver();
        service->runBeaconScanner();
        auto& loop = time.loop();
        const auto plain = *platform::Uuid::fromString("00000000-0000-0000-0000-000000000001");
        const auto designated = *platform::Uuid::fromString(std::string(kDesignatedProximityUUID));
        // The callbacks capture locals by reference. That holds because time.runUntil below runs
        // them before this function returns.
        keep(loop.scheduleTimer(0.5, false, [&](platform::Timer&) { advertise(plain, 1, 2, -61, "Lobby"); }));
        keep(loop.scheduleTimer(0.7, false, [&](platform::Timer&) { advertise(designated, 0x0102, 0x0304, -70, {}); }));
        keep(loop.scheduleTimer(6.0, false, [&](platform::Timer&) {
            companionSends(BeaconScannerData::getSentJsonForBleScannerAliveReques());
        }));
        keep(loop.scheduleTimer(7.0, false,
                                [&](platform::Timer&) { radio->setState(platform::ManagerStatePoweredOff); }));
        // Answers the turn-off message one second after the radio went off, and one second before
        // it comes on again.
        keep(loop.scheduleTimer(8.0, false, [&](platform::Timer&) {
            companionSends(BeaconScannerData::getSentJsonForBleScannerBleTurnOFFAnswer());
        }));
        keep(loop.scheduleTimer(9.0, false,
                                [&](platform::Timer&) { radio->setState(platform::ManagerStatePoweredOn); }));
        keep(loop.scheduleTimer(9.5, false, [&](platform::Timer&) { advertise(plain, 1, 2, -58, "Lobby"); }));
        keep(loop.scheduleTimer(
            12.0, false, [&](platform::Timer&) { companionSends(BeaconScannerData::getSentJsonForVimaExit()); }));
        // Goes on well beyond the exit request at 12 s, so anything still written after it is
        // caught as well.
        time.runUntil(20.0);
    }

    void keep(std::shared_ptr<platform::Timer> timer) const { timers_.push_back(std::move(timer)); }

    // Cuts the text after each line break and keeps the break with its line; a last line without
    // one is masked too and does not gain one.
    static std::string masked(const std::string& text)
    {
        std::string out;
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            end = end == std::string::npos ? text.size() : end + 1;
            out += maskedLine(text.substr(start, end - start));
            start = end;
        }
        return out;
    }

    // A stamped line's stamp, and a trace line's number.
    static std::string maskedLine(std::string line)
    {
        const bool ended = line.ends_with('\n');
        // The break is taken off so that the parser and the digit check see only the line's
        // content, and is put back at the end.
        if (ended) {
            line.pop_back();
        }
        if (const auto stamped = StampedLine::parse(line, "test_service")) {
            // Equal ids mark the main thread on Linux and are masked. A line from another thread
            // keeps its numbers, so it shows up as a difference from the recording.
            const std::string ids = stamped->pid == stamped->tid ? "pid:pid" : stamped->pid + ":" + stamped->tid;
            line = "STAMP [" + ids + "] " + traceMasked(stamped->text);
        }
        // The inner call masks addresses and the outer one wall-clock times; this happens to every
        // line, stamped or not.
        return masked(masked(line, "0x", 1, isHexDigit, "0xADDR"), "1", 9, isDigit, "WALLCLOCK") + (ended ? "\n" : "");
    }

    // Masks the number of a trace line made of one word, a colon and digits: "entry: 123" becomes
    // "entry: LINE". With a space in front of the colon's word, as in "an entry: 123", the text
    // stays as it is.
    static std::string traceMasked(const std::string& text)
    {
        const auto colon = text.find(": ");
        // Both parts must be non-empty, because all_of is true for an empty range and would accept
        // a bare colon.
        if (colon == std::string::npos || colon == 0 || colon + 2 == text.size()) {
            return text;
        }
        const auto word = text.substr(0, colon);
        const auto number = text.substr(colon + 2);
        const bool isWord = std::all_of(word.begin(), word.end(), [](char c) { return isWordCharacter(c); });
        return isWord && std::all_of(number.begin(), number.end(), isDigit) ? word + ": LINE" : text;
    }

    // Every run of lead followed by at least `digits` characters of kind
    // (addresses: any number of hex digits; wall-clock seconds: ten digits
    // starting a word, with their fraction) becomes replacement.
    static std::string masked(const std::string& text, const std::string& lead, std::size_t digits,
                              bool (*kind)(char), const std::string& replacement)
    {
        // The lead "1" selects the stricter rules for seconds: the match must start a word, and
        // digits becomes an exact number instead of a minimum.
        const bool wholeSeconds = lead == "1";
        std::string out;
        std::size_t i = 0;
        while (i < text.size()) {
            const bool startsWord = i == 0 || !isWordCharacter(text[i - 1]);
            std::size_t end = i + lead.size();
            if (text.compare(i, lead.size(), lead) == 0 && (!wholeSeconds || startsWord)) {
                // For seconds the run stops after the lead and nine more digits, ten in all; for
                // addresses it goes on to the last hex digit.
                while (end < text.size() && kind(text[end]) && (!wholeSeconds || end < i + 1 + digits)) {
                    ++end;
                }
                // A match that is too short is left alone, such as a bare "0x" or the number 12.
                if (end - i - lead.size() >= digits) {
                    // The fraction is taken only when a digit follows the point, so 1700000000.25
                    // goes as a whole, while a full stop after the seconds is kept.
                    if (wholeSeconds && end + 1 < text.size() && text[end] == '.' && isDigit(text[end + 1])) {
                        for (++end; end < text.size() && isDigit(text[end]); ++end) {
                        }
                    }
                    out += replacement;
                    // Continues after the match; the character before the next position is still
                    // looked up in the original text, not in the replacement.
                    i = end;
                    continue;
                }
            }
            out += text[i++];
        }
        return out;
    }

    static bool isDigit(char c) { return c >= '0' && c <= '9'; }
    // Takes lower-case digits only, so an upper-case letter ends an address.
    static bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }
    // The cast is needed because std::isalpha is undefined for negative values, which a plain char
    // can have for bytes above 127.
    static bool isWordCharacter(char c) { return isDigit(c) || std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }

    static std::filesystem::path recording()
    {
        return std::filesystem::path(BEACON_TEST_SOURCE_DIR) / "SessionLog.recorded";
    }

    // The process scope and the virtual time come first, so they exist before the radio and the
    // center and are destroyed after them.
    ProcessScope process;
    VirtualTime time;
    std::shared_ptr<platform::SimulatedRadio> radio =
        std::make_shared<platform::SimulatedRadio>(platform::ManagerStatePoweredOn);
    std::shared_ptr<platform::InProcessNotificationCenter> center =
        std::make_shared<platform::InProcessNotificationCenter>();
    // Mutable because the const session methods add to it. Declared last, so the timers are
    // released before the virtual time is destroyed.
    mutable std::vector<std::shared_ptr<platform::Timer>> timers_;
};

TEST_F(SessionLogTest, StandardErrorCarriesTheRecordedLinesInTheirOrder)
{
    const std::string written = masked(captureStandardError([this] { runSession(); }));
    // Writes the masked text to the named file, but the comparison below still uses the recording
    // in the source directory, so changed wording keeps failing until that file is replaced.
    if (const char* path = std::getenv("BEACON_RECORD_SESSION_LOG")) {
        std::ofstream(path, std::ios::binary) << written;
    }
    std::ifstream file(recording(), std::ios::binary);
    // Stops with the path when the recording can't be opened, instead of reporting the whole
    // session as a difference.
    ASSERT_TRUE(file) << recording();
    std::stringstream expected;
    expected << file.rdbuf();
    EXPECT_EQ(written, expected.str());
}

TEST_F(SessionLogTest, ANameThatForgesALineStaysOnItsOwnLineEscaped)
{
    // After the line break the name imitates a full stamped line with a companion's answer.
    const std::string forged =
        "x\n2026-01-01 00:00:00.000 beacon-scanner[1:1] [IPC] receive client anwer: VIMA_ALIVE_ANSWER";
    const std::string written = captureStandardError([&] {
        BeaconScanService::sharedBeaconScanService()->runBeaconScanner();
        keep(time.loop().scheduleTimer(0.5, false, [&](platform::Timer&) {
            advertise(*platform::Uuid::fromString("00000000-0000-0000-0000-000000000001"), 1, 2, -61, forged);
        }));
        // Two seconds take in the first publication, which logs the beacon with its name.
        time.runUntil(2.0);
    });
    // Looks for a real line break followed by the imitated stamp, which would mean that the name
    // had begun a line of its own.
    EXPECT_EQ(written.find("\n2026-01-01 00:00:00.000 beacon-scanner[1:1]"), std::string::npos) << written;
    EXPECT_NE(written.find("=== beacon = <TBBeacon:"), std::string::npos);
    // Here the break must appear as a backslash and the letter n. The text is not masked in this
    // test, so the search leaves out the beacon's address.
    EXPECT_NE(written.find(", name=x\\n2026-01-01 00:00:00.000 beacon-scanner[1:1] [IPC] receive client anwer: "
                           "VIMA_ALIVE_ANSWER>\n"),
              std::string::npos)
        << written;
}

}  // namespace
