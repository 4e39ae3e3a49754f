/*
 * Drives the companion's exit, watch, ping and status commands against a faked scanner, with no
 * real bus and no real waiting. The fixture supplies a presence source, a status source and an
 * in-process notification center. A test builds a command on them, changes the scanner's side,
 * advances the virtual clock, then reads result() and the two output streams. While a command is
 * still waiting, result() is nullopt, so tests can check the waiting as well as the end. The
 * status command goes through run() instead and is checked by a table of rows.
 */
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/ChannelNames.h"
#include "link/MessageUserInfo.h"
#include "message/BeaconScannerData.h"
#include "notify/inprocess/InProcessNotificationCenter.h"
#include "support/VirtualTime.h"
#include "tools/beacon-companion/ExitCommand.h"
#include "tools/beacon-companion/PingCommand.h"
#include "tools/beacon-companion/StatusCommand.h"
#include "tools/beacon-companion/WatchCommand.h"

namespace {

// The expected ages and times count back from this moment. Four seconds earlier is 1699999996,
// which the status rows show as 22:13:16 in UTC.
constexpr double kWallClock = 1'700'000'000.0;

// The scanner's side of the bus as the commands see it: its name's owner,
// changed by the test, and the messages it posts on the in-process center.
class CompanionCommandsTest : public ::testing::Test {
protected:
    ScannerPresence presence()
    {
        // The handler hears the current state before it is stored, while the command is still
        // subscribing. That is why tests without a scanner can read result() without advancing the
        // clock. There is one slot, so a second command subscribing takes it over from the first.
        return [this](ScannerPresenceHandler handler) {
            handler(scannerRunning);
            presenceHandler = std::move(handler);
            return platform::Registration([this] { presenceHandler = nullptr; });
        };
    }

    // The scanner's name leaves or takes the bus; the change arrives through
    // the loop, as the bus's signal does.
    void setScannerRunning(bool running)
    {
        // The flag changes at once, but the handler is called only when the loop runs, so a test
        // has to advance after this call. The slot is looked at inside the posted task because the
        // command may have unsubscribed by then.
        scannerRunning = running;
        time.loop().post([this, running] {
            if (presenceHandler) {
                presenceHandler(running);
            }
        });
    }

    void scannerPosts(std::string_view channelName, const std::optional<std::string>& text)
    {
        // The channel name is both the notification's name and the key its text is stored under;
        // sentToScanner() reads texts back by the same rule.
        const std::string name(channelName);
        center->postNotification(name, std::nullopt, MessageUserInfo::withText(name, text), true);
    }

    static std::string publication(const std::string& beacons)
    {
        // json_data is a string that itself holds JSON, not a nested array. Quotes inside beacons
        // must therefore arrive already escaped, while "[]" can be passed as it is.
        return R"({"json_type":"json_type_beaconInfo","json_data":")" + beacons + "\"}";
    }

    // What the companion sent to the scanner, in order.
    std::vector<std::string> sentToScanner() const
    {
        // Looks at the client's channel alone, so messages a test posts in the scanner's name on
        // the server channels don't appear here.
        const std::string name(channel::kBeaconFuncFromClient);
        std::vector<std::string> texts;
        for (const auto& post : center->postsNamed(name)) {
            texts.push_back(*MessageUserInfo::text(post.userInfo, name));
        }
        return texts;
    }

    // Runs the loop for that long on the virtual clock. A command that
    // finishes stops the loop's current pass, which would end a plain runFor
    // early.
    void advance(double seconds) { time.advanceTo(time.elapsed() + seconds); }

    WatchDisplay::Environment environment()
    {
        // This wall clock stands still while the loop's clock moves on, which keeps the ages in a
        // printed table exact.
        return {[] { return kWallClock; }, [] { return std::size_t{80}; }, [] { return std::size_t{24}; }};
    }

    // The status object of the name's owner: none for a process that is no
    // scanner.
    ScannerStatusSource statusSource()
    {
        // The properties are read from the member on each call, so a test can change or reset them
        // before it builds a command. The pid stays known even when the properties are gone;
        // together these make up an owner that is not a scanner.
        return {
            [this] { return statusProperties; },
            [this](ScannerStatusSource::ChangeHandler handler) {
                statusHandler = std::move(handler);
                return platform::Registration([this] { statusHandler = nullptr; });
            },
            [] { return std::optional<std::uint32_t>(4242); },
        };
    }

    // Members are built in this order, so the main run loop is installed before the center is
    // made. Commands are locals of the test bodies and are destroyed before these members, which
    // the callbacks above reach through this.
    VirtualTime time;
    std::shared_ptr<platform::InProcessNotificationCenter> center =
        std::make_shared<platform::InProcessNotificationCenter>();
    bool scannerRunning = true;
    std::optional<platform::Dictionary> statusProperties = platform::Dictionary{
        {"BluetoothState", "off"}, {"BeaconCount", std::int64_t{3}}, {"LastPublication", kWallClock - 4.0},
        {"CompanionAnswered", true}, {"Version", "1.0.0"}};
    ScannerStatusSource::ChangeHandler statusHandler;
    ScannerPresenceHandler presenceHandler;
    std::ostringstream out;
    std::ostringstream errors;
};

TEST_F(CompanionCommandsTest, ExitWithoutAScannerSendsNothingAndFails)
{
    scannerRunning = false;
    ExitCommand command(center, presence(), out, errors, 3.0);

    EXPECT_EQ(command.result(), 1);
    EXPECT_TRUE(sentToScanner().empty());
    EXPECT_EQ(errors.str(), "beacon-companion: no beacon-scanner is running on this session bus\n");
}

TEST_F(CompanionCommandsTest, ExitAsksTheScannerAndSucceedsWhenItsNameLeaves)
{
    ExitCommand command(center, presence(), out, errors, 3.0);
    // The request is already out when the constructor returns. Success then depends on the name
    // leaving the bus, not on a reply.
    EXPECT_EQ(sentToScanner(), std::vector<std::string>{*BeaconScannerData::getSentJsonForVimaExit()});
    advance(1.0);
    EXPECT_EQ(command.result(), std::nullopt) << "waits while the scanner is still there";

    setScannerRunning(false);
    advance(0.1);
    EXPECT_EQ(command.result(), 0);
    EXPECT_EQ(out.str(), "beacon-scanner has exited\n");
    EXPECT_EQ(errors.str(), "");
}

TEST_F(CompanionCommandsTest, ExitFailsWhenTheScannerStaysPastTheTimeout)
{
    ExitCommand command(center, presence(), out, errors, 2.5);
    advance(2.4);
    EXPECT_EQ(command.result(), std::nullopt);
    // Advances add up: 2.4 s and 0.2 s make 2.6 s, just past the timeout of 2.5 s.
    advance(0.2);
    EXPECT_EQ(command.result(), 1);
    EXPECT_EQ(errors.str(), "beacon-companion: beacon-scanner was asked to exit but still runs after 2.5 s\n");

    setScannerRunning(false);
    advance(0.1);
    EXPECT_EQ(command.result(), 1) << "a late exit does not change the result";
    EXPECT_EQ(out.str(), "");
}

TEST_F(CompanionCommandsTest, WatchOncePrintsTheFirstPublicationAsATableAndAnswersTheScannerMeanwhile)
{
    // In the braces, the first value selects JSON output, the third makes the watch end after one
    // publication, and the fourth is the timeout in seconds for that.
    WatchCommand command(center, presence(), statusSource(), out, errors, {false, false, true, 12.0}, environment());
    // An alive request must be answered, but it is no publication, so the command has to go on
    // waiting and print nothing.
    scannerPosts(channel::kBeaconFuncFromServer, BeaconScannerData::getSentJsonForVimaAliveReques());
    advance(0.1);
    EXPECT_EQ(command.result(), std::nullopt);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(sentToScanner(), std::vector<std::string>{*BeaconScannerData::getSentJsonForVimaAliveAnswer()});

    // The raw string keeps the backslashes, which gives the escaping publication() needs. The
    // scanTime is 1.5 s before kWallClock, hence the age of 1.5 in the table.
    const std::string beacon = R"([{\"proximityUUID\":\"E2C56DB5-DFFB-48D2-B060-D0F5A71096E0\",\"major\":1,)"
                               R"(\"minor\":2,\"name\":\"Lobby\",\"RSSI\":-58,\"distance\":0.91,\"proximity\":2,)"
                               R"(\"scanTime\":1699999998.5}])";
    scannerPosts(channel::kBeaconFoundFromServer, publication(beacon));
    // Posted with no advance in between. An empty publication taken after the first one would add
    // to the output and break the exact comparison below.
    scannerPosts(channel::kBeaconFoundFromServer, publication("[]"));
    advance(0.1);

    EXPECT_EQ(command.result(), 0);
    EXPECT_EQ(out.str(),
              "UUID                                 MAJOR MINOR NAME             RSSI DIST(m) ZONE      AGE(s)\n"
              "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0     1     2 Lobby             -58    0.91 Near         1.5\n")
        << "one table, of the first publication only";
    EXPECT_EQ(errors.str(), "");
}

TEST_F(CompanionCommandsTest, WatchOnceJsonPrintsThePublicationAsOneLine)
{
    WatchCommand command(center, presence(), statusSource(), out, errors, {true, false, true, 12.0}, environment());
    // A message on the function channel must leave no line in the output. The publication's
    // json_data is printed as a real array, [], not as the string it travelled in.
    scannerPosts(channel::kBeaconFuncFromServer, BeaconScannerData::getSentJsonForBleTurnOn());
    scannerPosts(channel::kBeaconFoundFromServer, publication("[]"));
    advance(0.1);

    EXPECT_EQ(command.result(), 0);
    EXPECT_EQ(out.str(), R"({"channel":"Vima.app.ipc.beacon.found.from.server","type":1001,)"
                         R"("json_type":"json_type_beaconInfo","json_data":[]})"
                         "\n");
}

TEST_F(CompanionCommandsTest, WatchOnceFailsAtOnceWithoutAScanner)
{
    scannerRunning = false;
    WatchCommand command(center, presence(), statusSource(), out, errors, {false, false, true, 12.0}, environment());
    EXPECT_EQ(command.result(), 1);
    EXPECT_EQ(errors.str(), "beacon-companion: no beacon-scanner is running on this session bus\n");
    EXPECT_EQ(out.str(), "");
}

TEST_F(CompanionCommandsTest, WatchOnceFailsWhenTheScannerLeavesBeforePublishing)
{
    WatchCommand command(center, presence(), statusSource(), out, errors, {false, false, true, 12.0}, environment());
    // With once set, a departing scanner ends the command with a failure; a continuous watch stays
    // and waits for the next one.
    setScannerRunning(false);
    advance(0.1);
    EXPECT_EQ(command.result(), 1);
    EXPECT_EQ(errors.str(), "beacon-companion: no beacon-scanner is running on this session bus\n");
    EXPECT_EQ(out.str(), "");
}

TEST_F(CompanionCommandsTest, WatchOnceFailsWhenNoPublicationComesInTime)
{
    WatchCommand command(center, presence(), statusSource(), out, errors, {false, false, true, 4.0}, environment());
    // Stops just short of the 4 s timeout; the next advance goes to 4.1 s, so the pair brackets
    // the moment of failure.
    advance(3.9);
    EXPECT_EQ(command.result(), std::nullopt);
    advance(0.2);
    EXPECT_EQ(command.result(), 1);
    EXPECT_EQ(errors.str(), "beacon-companion: no publication within 4 s\n");
    EXPECT_EQ(out.str(), "");
}

TEST_F(CompanionCommandsTest, WatchMarksTheTableStaleAndSaysWhenTheScannerLeaves)
{
    // The fixture starts with Bluetooth off, a state the watch reports instead of waiting for
    // publications, so this test of missing publications turns it on.
    statusProperties->insert_or_assign("BluetoothState", platform::Value("on"));
    WatchCommand command(center, presence(), statusSource(), out, errors, {false, false, false, 0.0}, environment());
    scannerPosts(channel::kBeaconFoundFromServer, publication("[]"));
    advance(9.5);
    // The stream keeps everything written so far, so this check covers the whole output up to 9.5
    // s. It has to come before the clock passes 10 s, after which the text stays in the stream for
    // good.
    EXPECT_EQ(out.str().find("STALE"), std::string::npos) << out.str();
    advance(1.0);
    EXPECT_NE(out.str().find("STALE: no publication for 10 s"), std::string::npos) << out.str();

    setScannerRunning(false);
    advance(0.1);
    EXPECT_NE(out.str().find("beacon-scanner has left the session bus"), std::string::npos) << out.str();
    EXPECT_EQ(command.result(), std::nullopt) << "watch keeps watching for the next scanner";
}

TEST_F(CompanionCommandsTest, PingFailsAtOnceWithoutAScannerAndSendsNothing)
{
    scannerRunning = false;
    PingCommand command(center, presence(), out, errors, false, 3.0);

    EXPECT_EQ(command.result(), 1);
    EXPECT_TRUE(sentToScanner().empty());
    EXPECT_EQ(errors.str(), "beacon-companion: no beacon-scanner is running on this session bus\n");
}

TEST_F(CompanionCommandsTest, PingSucceedsOnTheAnswerAndFailsAfterTheTimeout)
{
    {
        // The inner block destroys the first command before the second subscribes. The second one
        // gets no answer of its own and must time out, so the answer to the first must not count
        // for it.
        PingCommand command(center, presence(), out, errors, false, 3.0);
        EXPECT_EQ(sentToScanner(), std::vector<std::string>{*BeaconScannerData::getSentJsonForBleScannerAliveReques()});
        scannerPosts(channel::kBeaconFuncFromServer, BeaconScannerData::getSentJsonForBleScannerAliveAnswer());
        advance(0.1);
        EXPECT_EQ(command.result(), 0);
        // Compares just the start, leaving the measured time that follows open.
        EXPECT_TRUE(out.str().starts_with("beacon-scanner is alive: answered in ")) << out.str();
    }
    PingCommand command(center, presence(), out, errors, false, 2.0);
    advance(2.1);
    EXPECT_EQ(command.result(), 1);
    EXPECT_EQ(errors.str(), "beacon-companion: no answer from beacon-scanner within 2 s\n");
}

TEST_F(CompanionCommandsTest, WatchShowsTheStateTheScannerHadBeforeItStartedAndFollowsItsChanges)
{
    WatchCommand command(center, presence(), statusSource(), out, errors, {false, false, false, 0.0}, environment());
    // Checked before the first advance: the state must already be on screen when the constructor
    // returns.
    EXPECT_NE(out.str().find("beacon-scanner 1.0.0 has pid 4242"), std::string::npos) << out.str();
    EXPECT_NE(out.str().find("bluetooth: off"), std::string::npos) << out.str();
    advance(12.0);
    EXPECT_EQ(out.str().find("no publication yet"), std::string::npos) << "off is said, not waited on:\n" << out.str();

    // An ASSERT, because the next line calls the handler. That call bypasses the loop, so the new
    // state has to be written before it returns.
    ASSERT_TRUE(statusHandler);
    statusHandler({{"BluetoothState", "unauthorized"}, {"BeaconCount", std::int64_t{0}}});
    EXPECT_NE(out.str().find("bluetooth: unauthorized"), std::string::npos) << out.str();
}

TEST_F(CompanionCommandsTest, AnOwnerThatDoesNotAnswerAsAScannerIsNamedByItsPid)
{
    // The name still has an owner, but that owner has no status object. A continuous watch says so
    // on out and keeps waiting, while a watch with once set says it on errors and fails at once.
    statusProperties.reset();
    const std::string squatter = "local.BeaconScanner is held by process 4242, which is not a beacon-scanner (it "
                                 "does not answer the scanner's status object)";
    {
        WatchCommand command(center, presence(), statusSource(), out, errors, {false, false, false, 0.0},
                             environment());
        EXPECT_NE(out.str().find(squatter), std::string::npos) << out.str();
        EXPECT_EQ(command.result(), std::nullopt) << "the watch waits for a real scanner";
    }
    WatchCommand once(center, presence(), statusSource(), out, errors, {false, false, true, 12.0}, environment());
    EXPECT_EQ(once.result(), 1);
    EXPECT_EQ(errors.str(), "beacon-companion: " + squatter + "\n");
}

// What the status command prints for each owner of the scanner's name.
struct StatusRow {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters
    // and digits.
    const char* name;
    bool running;
    // Matters only with running set: a name with an owner but no answer is the squatter case.
    bool answers;
    bool json;
    int status;
    const char* out;
    const char* errors;
};

// The fixture derives from plain ::testing::Test, so the parameter access is added through
// WithParamInterface.
class StatusCommandTest : public CompanionCommandsTest, public ::testing::WithParamInterface<StatusRow> {};

TEST_P(StatusCommandTest, PrintsTheStatusObjectOrWhyThereIsNone)
{
    const auto& row = GetParam();
    // Times of day are local: fix the zone.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // Both settings must be in place before the command is built and run, since its sources read
    // them from the fixture.
    scannerRunning = row.running;
    if (!row.answers) {
        statusProperties.reset();
    }
    const auto presenceOf = presence();
    StatusCommand command(presenceOf, statusSource(), out, errors, row.json, [] { return kWallClock; });

    EXPECT_EQ(command.run(), row.status);
    EXPECT_EQ(out.str(), row.out);
    EXPECT_EQ(errors.str(), row.errors);
}

// Three owners, each as text and as JSON. Without a scanner, the text form explains itself on
// errors and leaves out empty, while the JSON form puts an object on out and leaves errors empty.
// Both return 1, so a script can rely on the status in either form.
INSTANTIATE_TEST_SUITE_P(
    Owners, StatusCommandTest,
    ::testing::Values(
        StatusRow{"Scanner", true, true, false, 0,
                  "beacon-scanner is running (pid 4242)\n"
                  "  version:            1.0.0\n"
                  "  Bluetooth:          off\n"
                  "  beacons:            3\n"
                  "  last publication:   22:13:16 (4 s ago)\n"
                  "  companion answered: yes\n",
                  ""},
        StatusRow{"ScannerJson", true, true, true, 0,
                  R"({"scanner":"running","pid":4242,"status":{"BluetoothState":"off","BeaconCount":3,)"
                  R"("LastPublication":1699999996.0,"CompanionAnswered":true,"Version":"1.0.0"}})"
                  "\n",
                  ""},
        StatusRow{"NoScanner", false, false, false, 1, "",
                  "beacon-companion: no beacon-scanner is running on this session bus\n"},
        StatusRow{"NoScannerJson", false, false, true, 1, "{\"scanner\":\"none\"}\n", ""},
        StatusRow{"Squatter", true, false, false, 1, "",
                  "beacon-companion: local.BeaconScanner is held by process 4242, which is not a beacon-scanner (it "
                  "does not answer the scanner's status object)\n"},
        StatusRow{"SquatterJson", true, false, true, 1, "{\"scanner\":\"other\",\"pid\":4242}\n", ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
