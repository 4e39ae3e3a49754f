/*
 * Drives the link through the in-process notification center and checks what it posts, what it
 * logs and how it reacts to incoming texts. A typical test gets the link from the fixture, clears
 * the recorded posts and log lines, makes one move as the companion or the scanner, and compares
 * the records with exact expectations. Incoming codes and malformed userInfo run as tables with
 * both handshakes left open, so a wrongly accepted answer shows up as a missing repeat. The last
 * tests follow registration, timers and removal on the virtual clock.
 */
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "LinkFixture.h"

using platform::Dictionary;

namespace {

using ChannelsTest = LinkTest;

// The exact comparison of userInfo proves that an absent text is posted as an empty dictionary,
// not as an absent one, and that a text with quotes and line breaks goes out unchanged.
TEST_F(ChannelsTest, PostingPutsTheTextUnderTheChannelNameAndNothingElse)
{
    // One posting operation as a member pointer, the channel name it must use both as notification
    // name and as userInfo key, and the label its log line carries.
    struct Case {
        void (BeaconScanDataServerService::*post)(const std::optional<std::string>&);
        std::string name;
        std::string label;
    };
    const Case cases[] = {
        {&BeaconScanDataServerService::sentNotificationDistributedCenter_beaconFunc, control(), "beacon func"},
        {&BeaconScanDataServerService::sentNotificationDistributedCenter_beaconFound, found(), "beacon info"},
    };
    auto service = link();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& text : {std::optional<std::string>("{\n  \"a\" : 1\n}"), std::optional<std::string>()}) {
            // The records pile up over the iterations, while the checks below expect one post and
            // one line.
            center->clearPosts();
            log.clear();
            (service.get()->*c.post)(text);

            const Dictionary expected = text ? Dictionary{{c.name, *text}} : Dictionary{};
            const auto posts = center->posts();
            // Ends the test on a wrong count, since posts[0] is read next.
            ASSERT_EQ(posts.size(), 1U);
            EXPECT_EQ(posts[0].name, c.name);
            EXPECT_EQ(posts[0].object, std::nullopt);
            EXPECT_EQ(posts[0].userInfo, expected);
            EXPECT_TRUE(posts[0].deliverImmediately);
            const auto line = "[IPC] sent : " + c.label + ", userInfo=" + platform::describe(expected);
            EXPECT_EQ(log.lines(), std::vector<std::string>{line});
        }
    }
}

// The log must hold exactly two lines in this order: the sender's own line with the text, then the
// line that the channel post writes. Posting before logging would fail the comparison.
TEST_F(ChannelsTest, EachSenderLogsItsMessageThenPostsItOnTheControlChannel)
{
    // A sender, the text it must put on the control channel, and the log prefix that the text
    // follows.
    struct Case {
        void (BeaconScanDataServerService::*send)();
        std::optional<std::string> text;
        std::string line;
    };
    const Case cases[] = {
        {&BeaconScanDataServerService::sentFuncNotify_BLE_TurnOn, BeaconScannerData::getSentJsonForBleTurnOn(),
         "[ble scanner] sent BLE_TurnOn = "},
        {&BeaconScanDataServerService::sentFuncNotify_BLE_TurnOff, BeaconScannerData::getSentJsonForBleTurnOff(),
         "[ble scanner] sent BLE_TurnOff = "},
        {&BeaconScanDataServerService::sentFuncNotify_BLE_Unsupported,
         BeaconScannerData::getSentJsonForBleUnsupported(), "[ble scanner] sent BLE_Unsupported = "},
        {&BeaconScanDataServerService::sentFuncNotify_BleScanner_Exit,
         BeaconScannerData::getSentJsonForBleScannerExit(), "[ble scanner] sent BleScanner_Exit = "},
        {&BeaconScanDataServerService::sentFuncNotify_BLE_Request_Vima_Alive,
         BeaconScannerData::getSentJsonForVimaAliveReques(), "[ble scanner] sent BLE_Request_Vima_Alive = "},
        {&BeaconScanDataServerService::sentFuncNotify_BLE_Alive_Answer_Vima,
         BeaconScannerData::getSentJsonForBleScannerAliveAnswer(), "[ble scanner] sent BLE_Alive_Answer_Vima = "},
    };
    auto service = link();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The text is dereferenced below, so a builder that returns nothing has to end the test
        // first.
        ASSERT_TRUE(c.text.has_value());
        center->clearPosts();
        log.clear();
        (service.get()->*c.send)();

        const Dictionary userInfo{{control(), *c.text}};
        EXPECT_EQ(log.lines(), (std::vector<std::string>{c.line + *c.text,
                                                         "[IPC] sent : beacon func, userInfo=" +
                                                             platform::describe(userInfo)}));
        ASSERT_EQ(center->posts().size(), 1U);
        EXPECT_EQ(center->posts()[0].name, control());
        EXPECT_EQ(center->posts()[0].userInfo, userInfo);
    }
}

// One row per incoming code: what the dispatch logs and does.
struct DispatchRow {
    std::uint64_t code;
    const char* line;  // none when the row writes no line
    // An alive answer goes out on the control channel in reply.
    bool answersAlive;
    // The pending liveness check ends, so the request due again at 303 s is not sent.
    bool setsAliveAnswered;
    // The Bluetooth-off report counts as answered and is not repeated at 301 s.
    bool setsTurnOffAnswered;
    // The exit handler is called, once.
    bool cancels;
};

// Only 1005 asks for an exit, only 1009 causes a post, and 1008 and 1012 end one handshake each.
// 1010 and 1011 are logged without further effect, and 1001 to 1007 write no receipt line. A new
// code is covered once it has a row here.
const DispatchRow kDispatchRows[] = {
    {1001, nullptr, false, false, false, false},
    {1002, nullptr, false, false, false, false},
    {1003, nullptr, false, false, false, false},
    {1004, nullptr, false, false, false, false},
    {1005, nullptr, false, false, false, true},
    {1006, nullptr, false, false, false, false},
    {1007, nullptr, false, false, false, false},
    {1008, "[IPC] receive client anwer: VIMA_ALIVE_ANSWER", false, true, false, false},
    {1009, "[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST", true, false, false, false},
    {1010, "[IPC] receive client anwer: BLE_SCANNER_ALIVE_ANSWER", false, false, false, false},
    {1011, "[IPC] receive client anwer: BLUETOOT_TURN_ON_ANSWER", false, false, false, false},
    {1012, "[IPC] receive client anwer: BLUETOOT_TURN_OFF_ANSWER", false, false, true, false},
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row through it, so it
// must stay in the namespace of the row type. Without it a failure would show raw bytes.
void PrintTo(const DispatchRow& row, std::ostream* os)
{
    *os << row.code << ": line " << (row.line ? row.line : "(none)") << ", answers alive " << row.answersAlive
        << ", sets alive answered " << row.setsAliveAnswered << ", sets turn-off answered " << row.setsTurnOffAnswered
        << ", cancels " << row.cancels;
}

// LinkTest already derives from ::testing::Test, so just the parameter interface is added;
// TestWithParam would bring in a second Test base.
class DispatchTest : public LinkTest, public ::testing::WithParamInterface<DispatchRow> {};

// Checks what must happen and also what must not. For 1009 that is one alive answer, no other
// scanner post, no exit request and both handshakes still open; for 1008 it is no post at all,
// with just the liveness check closed.
TEST_P(DispatchTest, IncomingCodeDoesExactlyWhatItsRowSays)
{
    const DispatchRow& row = GetParam();
    auto service = linkAwaitingAnswers();
    // Drops the request and the report sent while reaching this state, so that the counts below
    // cover the reaction to the incoming code alone.
    center->clearPosts();
    log.clear();

    companionSends(row.code);

    const auto answerLines = log.linesStartingWith("[IPC] receive client anwer");
    EXPECT_EQ(answerLines, row.line ? std::vector<std::string>{row.line} : std::vector<std::string>{});
    EXPECT_FALSE(log.contains("sent type error!"));
    EXPECT_EQ(controlPostTimes(BeaconScannerData::getSentJsonForBleScannerAliveAnswer()).size(),
              row.answersAlive ? 1U : 0U);
    // Together with the count above this catches a post of another kind: a row that answers allows
    // one scanner post in total, the others none.
    EXPECT_EQ(scannerPosts().size(), row.answersAlive ? 1U : 0U);
    EXPECT_EQ(cancelCount(), row.cancels ? 1U : 0U);
    EXPECT_EQ(service, link()) << "the callback must use the one instance";
    // Has to come after the post counts, because it moves the clock from 300 s to 303 s and lets
    // unanswered handshakes post their repeats. It works for 1005 too, since the fixture's handler
    // merely records the exit request.
    const auto answered = answeredHandshakes();
    EXPECT_EQ(answered.alive, row.setsAliveAnswered);
    EXPECT_EQ(answered.turnOff, row.setsTurnOffAnswered);
}

// The code ends the test name, as in
// EveryCode/DispatchTest.IncomingCodeDoesExactlyWhatItsRowSays/1005, so a code may appear in the
// table once.
INSTANTIATE_TEST_SUITE_P(EveryCode, DispatchTest, ::testing::ValuesIn(kDispatchRows),
                         [](const auto& info) { return std::to_string(info.param.code); });

// Compares the whole tail of the log from the receipt line on, so an extra line, a missing line or
// a changed order fails. Lines written before the receipt stay out of the comparison.
TEST_F(ChannelsTest, LivenessRequestIsAnsweredAtOnceWithExactlyThreeLinesAfterTheReceipt)
{
    link();
    log.clear();
    companionSends(JsonDataTypeBleScannerAliveRequest);

    const auto lines = log.lines();
    const long received = log.indexOf("[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST");
    // A negative index would put the start iterator below before the beginning of the lines.
    ASSERT_GE(received, 0);
    const auto answer = *BeaconScannerData::getSentJsonForBleScannerAliveAnswer();
    const std::vector<std::string> rest(lines.begin() + received, lines.end());
    EXPECT_EQ(rest, (std::vector<std::string>{
                        "[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST",
                        "[ble scanner] sent BLE_Alive_Answer_Vima = " + answer,
                        "[IPC] sent : beacon func, userInfo=" + platform::describe(Dictionary{{control(), answer}}),
                    }));
}

// userInfo the companion should never send; each is dropped without action.
struct MalformedRow {
    // Ends the test name, so it has to be unique and made of letters, digits or underscores.
    const char* name;
    // No value means a notification posted without userInfo, which is a different case from an
    // empty dictionary.
    std::optional<Dictionary> userInfo;
    bool classified;  // reaches classification, which finds no kind
};

// Several rows carry a valid exit message in the wrong place or form: under another key, one
// dictionary too deep, or as bytes. Accepting one by mistake would show as an exit request.
// HugeNotJson has 1 << 20 = 1048576 characters, exactly the size bound, so it is still read and
// classified; one more and it would be dropped earlier with a different log line.
std::vector<MalformedRow> malformedRows()
{
    const std::string key(channel::kBeaconFuncFromClient);
    const auto valid = *BeaconScannerData::getSentJsonForType(JsonDataTypeVimaExit, std::nullopt);
    return {
        {"Absent", std::nullopt, false},
        {"Empty", Dictionary{}, false},
        {"OtherKeyOnly", Dictionary{{"Vima.app.ipc.beacon.func.from.server", valid}}, false},
        {"Number", Dictionary{{key, 1005}}, false},
        {"Boolean", Dictionary{{key, true}}, false},
        {"NestedDictionary", Dictionary{{key, Dictionary{{key, valid}}}}, false},
        {"Bytes", Dictionary{{key, platform::Bytes(valid.begin(), valid.end())}}, false},
        {"EmptyString", Dictionary{{key, ""}}, false},
        {"NotJson", Dictionary{{key, "VIMA_EXIT"}}, true},
        {"HugeNotJson", Dictionary{{key, std::string(1 << 20, '{')}}, true},
        {"UnknownType", Dictionary{{key, R"({"json_type":"json_type_vima_quit","json_data":1005})"}}, true},
        {"TypeNotText", Dictionary{{key, R"({"json_type":1005,"json_data":1005})"}}, true},
        {"JsonList", Dictionary{{key, R"(["json_type_vima_exit"])"}}, true},
    };
}

// Cuts the description to 200 characters, as the row with 1048576 braces would otherwise flood the
// test output.
void PrintTo(const MalformedRow& row, std::ostream* os)
{
    constexpr std::size_t kShown = 200;
    std::string userInfo = row.userInfo ? platform::describe(*row.userInfo) : "(null)";
    if (userInfo.size() > kShown) {
        userInfo = userInfo.substr(0, kShown) + "...";
    }
    *os << row.name << ": userInfo " << userInfo << (row.classified ? ", classified" : ", not classified");
}

class MalformedTest : public LinkTest, public ::testing::WithParamInterface<MalformedRow> {};

// An unclassified row must leave exactly two lines, the callback line and the receipt with its
// userInfo. A classified row adds one notif type line and ends with the type error.
TEST_P(MalformedTest, IsLoggedAndDroppedWithoutAction)
{
    const MalformedRow& row = GetParam();
    linkAwaitingAnswers();
    center->clearPosts();
    log.clear();

    companionPosts(row.userInfo);

    const auto lines = log.lines();
    // Both of the first two lines are read below, so a shorter log has to end the test here.
    ASSERT_GE(lines.size(), 2U);
    EXPECT_TRUE(lines[0].starts_with("DistributedCenterCallback_beaconFunc_server: ")) << lines[0];
    // The log shows as much of a value as it shows of any.
    const std::string described = row.userInfo ? platform::describe(*row.userInfo) : std::string("(null)");
    // The expected line uses the log's own cutting rule: a short description appears whole with no
    // marker, a long one is cut and followed by a marker for the length left out.
    const auto shown = platform::LogText::shownPart(described);
    EXPECT_EQ(lines[1], "[IPC] receive : beacon func, userInfo=" + std::string(shown) +
                            (shown.size() < described.size()
                                 ? platform::LogText::cutMarker(described.size() - shown.size())
                                 : std::string()));
    EXPECT_EQ(log.linesStartingWith("[ble scanner]: notif type = ").size(), row.classified ? 1U : 0U);
    EXPECT_EQ(log.count("sent type error!"), row.classified ? 1U : 0U);
    if (row.classified) {
        EXPECT_EQ(lines.back(), "sent type error!") << "nothing may follow the drop";
    } else {
        EXPECT_EQ(lines.size(), 2U);
    }
    EXPECT_TRUE(scannerPosts().empty());
    EXPECT_EQ(cancelCount(), 0U);
    // Both handshakes must still be open, with their repeats going out at 301 s and 303 s as if
    // nothing had arrived.
    const auto answered = answeredHandshakes();
    EXPECT_FALSE(answered.alive);
    EXPECT_FALSE(answered.turnOff);
}

INSTANTIATE_TEST_SUITE_P(Cases, MalformedTest, ::testing::ValuesIn(malformedRows()),
                         [](const auto& info) { return std::string(info.param.name); });

// The bound is inclusive: 1024 * 1024 = 1048576 bytes are read and answered, 1048577 are dropped.
// For a dropped text the log gives its size but no userInfo line.
TEST_F(ChannelsTest, ATextOverOneMebibyteIsDroppedUnreadWithItsSizeAndOneAtTheBoundIsRead)
{
    link();
    // A liveness request padded with spaces to the size asked for.
    const auto request = [](std::size_t size) {
        std::string text = *BeaconScannerData::getSentJsonForType(JsonDataTypeBleScannerAliveRequest, std::nullopt);
        // Inserts before the last character, the closing brace, so the text stays valid JSON of
        // exactly the requested size. The size must not be below the unpadded length, or the
        // unsigned subtraction wraps round.
        text.insert(text.size() - 1, size - text.size(), ' ');
        return text;
    };
    const struct {
        std::size_t size;
        bool answered;
    } cases[] = {{1024 * 1024, true}, {1024 * 1024 + 1, false}, {8 * 1024 * 1024, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        log.clear();
        center->clearPosts();
        companionPosts(Dictionary{{incoming(), request(c.size)}});
        EXPECT_EQ(scannerPosts().size(), c.answered ? 1U : 0U);
        const auto dropped = "[IPC] receive : beacon func, dropped a text of " + std::to_string(c.size) +
                             " bytes unread (the bound is 1048576 bytes)";
        EXPECT_EQ(log.count(dropped), c.answered ? 0U : 1U);
        EXPECT_EQ(log.linesStartingWith("[IPC] receive : beacon func, userInfo=").size(), c.answered ? 1U : 0U);
    }
}

TEST_F(ChannelsTest, AFloodOfLivenessRequestsIsAllAnsweredAndLoggedAtTheRateWithOneSummary)
{
    link();
    log.clear();
    for (int i = 0; i < 5000; ++i) {
        advanceTo(i * 0.001);
        companionSends(JsonDataTypeBleScannerAliveRequest);
    }
    EXPECT_EQ(scannerPosts().size(), 5000U) << "every request is answered";
    const auto logged = log.count("[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST");
    // The limits are a burst of 20 plus 20 a second: four full seconds give at least 20 + 80 = 100
    // logged messages, five give at most 20 + 100 = 120.
    EXPECT_GE(logged, 20U + 4U * 20U);
    EXPECT_LE(logged, 20U + 5U * 20U);
    EXPECT_EQ(log.linesStartingWith("[ble scanner] sent BLE_Alive_Answer_Vima = ").size(), logged)
        << "a message's lines are written together or not at all";
    EXPECT_TRUE(log.linesStartingWith("\u2026 and ").empty());

    // The summary of the 10 s window is due by now. With 119 logged messages, for example, it
    // would count 5000 - 119 = 4881 more.
    advanceTo(10.1);
    EXPECT_EQ(log.linesStartingWith("\u2026 and ").size(), 1U);
    EXPECT_EQ(log.count("\u2026 and " + platform::LogText::grouped(5000 - logged) +
                        " more liveness requests in the last 10 s"),
              1U);
    log.clear();
    companionSends(JsonDataTypeBleScannerAliveRequest);
    EXPECT_EQ(log.count("[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST"), 1U) << "written again after";
}

// The second call at 100 s must return the same instance and leave the timer alone; arming it
// again would move the first request from 300 s to 400 s.
TEST_F(ChannelsTest, CreationRegistersOnceAndArmsTheLivenessCheckOnce)
{
    auto first = link();
    EXPECT_EQ(center->observerCount(incoming()), 1U);
    const auto observations = center->observations();
    ASSERT_EQ(observations.size(), 1U);
    EXPECT_EQ(observations[0].behavior, platform::NotificationSuspensionBehavior::DeliverImmediately);
    EXPECT_EQ(observations[0].object, std::nullopt);

    advanceTo(100.0);
    EXPECT_EQ(link(), first);
    EXPECT_EQ(center->observerCount(incoming()), 1U);
    EXPECT_EQ(log.count("[ble scanner] checkClientAliveTimer, interval=300"), 1U);

    // Goes well past 306 s to show that an unanswered check stops after three requests, 3 s apart.
    advanceTo(450.0);
    EXPECT_EQ(requestTimes(), (std::vector<double>{300.0, 303.0, 306.0}));
}

// The empty log also shows that removal does not create an instance on the way, since creation
// logs its timer.
TEST_F(ChannelsTest, RemovalWithoutAnInstanceDoesNothing)
{
    BeaconScanDataServerService::removeServiceManager();
    EXPECT_TRUE(log.lines().empty());
}

// Covers three ways to reach a removed link: a notification already queued, one sent later, and
// the timer armed at creation.
TEST_F(ChannelsTest, AfterRemovalNothingIsDeliveredAndNothingFires)
{
    link();
    // Queued before the removal, delivered after it: must be dropped.
    center->postNotification(incoming(), std::nullopt,
                             Dictionary{{incoming(), *BeaconScannerData::getSentJsonForType(1009, std::nullopt)}},
                             true);
    BeaconScanDataServerService::removeServiceManager();
    advanceTo(10.0);
    companionSends(JsonDataTypeVimaExit);
    // Passes 300 s, when the check armed at creation would have sent its first request.
    advanceTo(700.0);

    EXPECT_EQ(center->observerCount(incoming()), 0U);
    EXPECT_TRUE(log.linesStartingWith("[IPC] receive").empty());
    EXPECT_TRUE(log.linesStartingWith("DistributedCenterCallback_beaconFunc_server").empty());
    EXPECT_TRUE(requestTimes().empty());
    EXPECT_EQ(cancelCount(), 0U);
}

// Holding first keeps the old object alive, so the new one cannot reuse its address, and a missing
// request at 300 s is due to the removal, not to destruction.
TEST_F(ChannelsTest, CreationAfterRemovalRegistersAndArmsAnew)
{
    auto first = link();
    BeaconScanDataServerService::removeServiceManager();
    advanceTo(100.0);
    auto second = link();

    EXPECT_NE(second, first);
    EXPECT_EQ(center->observerCount(incoming()), 1U);
    advanceTo(450.0);
    // Creation at 100 s plus the 300 s interval gives 400 s; an entry at 300 s would mean that the
    // first timer survived.
    EXPECT_EQ(requestTimes(), (std::vector<double>{400.0, 403.0, 406.0}));
}

// No repeat timer runs before 300 s, so both calls find nothing to stop. They must not log, nor
// touch the separate timer that starts the liveness check.
TEST_F(ChannelsTest, StopOperationsWithoutTheirTimerDoNothing)
{
    auto service = link();
    log.clear();
    service->stopRepeatSentAliveTimer();
    service->stopRepeatSentBleTurnOffTimer();
    EXPECT_TRUE(log.lines().empty());

    advanceTo(300.0);
    EXPECT_EQ(requestTimes(), std::vector<double>{300.0}) << "the liveness check is still armed";
}

}  // namespace
