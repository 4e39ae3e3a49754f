/*
 * Plays the two handshakes with the companion along a timeline and checks when messages go out,
 * what is logged and when the service is cancelled. Each test creates the link, advances the time,
 * optionally injects an answer or a Bluetooth event, and compares the recorded send times.
 * Liveness requests that stay unanswered end in a cancel, while Bluetooth-off reports just stop.
 * Weak pointers show how long a running handshake keeps a removed instance alive.
 */
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinkFixture.h"

namespace {

using LivenessTest = LinkTest;
using BluetoothOffTest = LinkTest;

TEST_F(LivenessTest, UnansweredRequestsAreRepeatedTwiceThenTheServiceIsCancelledOnce)
{
    link();
    advanceTo(299.9);
    EXPECT_TRUE(requestTimes().empty()) << "the first request goes out 300 s after creation";

    // Just short of the tick at 309 s: the third request, sent at 306 s, still has its full 3 s to
    // be answered, so nothing is cancelled yet.
    advanceTo(308.9);
    EXPECT_EQ(requestTimes(), (std::vector<double>{300.0, 303.0, 306.0}));
    // The line is logged with each repeat and carries the number of the request being sent, so
    // counts 2 and 3 appear and the first request leaves none.
    EXPECT_EQ(log.count("[ble scanner] wait for client answer, nSentRequestVimaAlive = 2, isClientVimaAlive = NO"), 1U);
    EXPECT_EQ(log.count("[ble scanner] wait for client answer, nSentRequestVimaAlive = 3, isClientVimaAlive = NO"), 1U);
    EXPECT_EQ(cancelCount(), 0U);

    advanceTo(309.0);
    EXPECT_EQ(cancelCount(), 1U);
    EXPECT_EQ(exitReasons, (std::vector<std::string>{"the companion left 3 liveness requests in a row unanswered"}));
    EXPECT_EQ(livenessChecks, std::vector<bool>{false});

    // Well past the ticks that would follow at 312, 315 and 318 s, so a repeat timer left running
    // would show up as more requests or a second cancel.
    advanceTo(320.0);
    EXPECT_EQ(requestTimes().size(), 3U);
    EXPECT_EQ(cancelCount(), 1U);
    EXPECT_EQ(livenessChecks.size(), 1U) << "the repeat timer ends with the check";
    EXPECT_EQ(log.linesStartingWith("[ble scanner] wait for client answer").size(), 2U);
}

// One liveness timeline: when the companion answers, and the requests sent
// until the cycle ends.
struct AnswerRow {
    const char* name;
    double answerAt;
    std::vector<double> requests;
};

void PrintTo(const AnswerRow& row, std::ostream* os)
{
    *os << row.name << ": answer at " << row.answerAt << " s, requests at "
        << ::testing::PrintToString(row.requests);
}

class LivenessAnswerTest : public LinkTest, public ::testing::WithParamInterface<AnswerRow> {};

// An answer is noticed at the next 3 s tick: one at 301 s ends the cycle at 303 s, and one at 307
// s is still in time for the tick at 309 s that would otherwise cancel.
TEST_P(LivenessAnswerTest, AnswerEndsTheCycleAtTheNextTickAndTheNextCycleComes300SecondsAfterTheLast)
{
    const AnswerRow& row = GetParam();
    link();
    advanceTo(row.answerAt);
    companionSends(JsonDataTypeVimaAliveAnswer);

    advanceTo(599.0);
    EXPECT_EQ(requestTimes(), row.requests);
    EXPECT_EQ(cancelCount(), 0U);
    EXPECT_EQ(livenessChecks, std::vector<bool>{true}) << "the cycle ends once, at the tick after the answer";

    // The period runs from the start of the previous cycle, not from the answer, so the second
    // cycle begins at 600 s in every row.
    advanceTo(600.0);
    EXPECT_EQ(requestTimes().back(), 600.0);
    advanceTo(609.0);
    // The second cycle gets no answer. It sends its own three requests and cancels at 609 s, which
    // shows that neither the earlier answer nor the earlier count carries over.
    auto requests = row.requests;
    requests.insert(requests.end(), {600.0, 603.0, 606.0});
    EXPECT_EQ(requestTimes(), requests) << "the next cycle counts from 1, its answer still to come";
    EXPECT_EQ(livenessChecks, (std::vector<bool>{true, false}));
    EXPECT_EQ(cancelCount(), 1U);
}

INSTANTIATE_TEST_SUITE_P(Timeline, LivenessAnswerTest,
                         ::testing::Values(AnswerRow{"AfterTheFirstRequest", 301.0, {300.0}},
                                           AnswerRow{"AfterTheSecondRequest", 304.5, {300.0, 303.0}},
                                           AnswerRow{"AfterTheThirdRequest", 307.0, {300.0, 303.0, 306.0}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The early answer is received and logged, but the cycle starting at 300 s needs one of its own
// and so runs to its cancel at 309 s.
TEST_F(LivenessTest, AnswerLeftFromBeforeTheCycleDoesNotCount)
{
    link();
    advanceTo(100.0);
    companionSends(JsonDataTypeVimaAliveAnswer);
    EXPECT_EQ(log.count("[IPC] receive client anwer: VIMA_ALIVE_ANSWER"), 1U);

    advanceTo(310.0);
    EXPECT_EQ(requestTimes(), (std::vector<double>{300.0, 303.0, 306.0}));
    EXPECT_EQ(cancelCount(), 1U);
}

TEST_F(LivenessTest, RemovalDuringACycleLetsItRunToItsOwnEndThenFreesTheInstance)
{
    // Held weakly so that the test does not keep the instance alive itself.
    std::weak_ptr<BeaconScanDataServerService> removed = link();
    advanceTo(301.0);
    BeaconScanDataServerService::removeServiceManager();
    EXPECT_FALSE(removed.expired()) << "the running cycle still holds the instance";

    advanceTo(309.0);
    EXPECT_EQ(requestTimes(), (std::vector<double>{300.0, 303.0, 306.0}));
    EXPECT_EQ(cancelCount(), 1U);
    EXPECT_TRUE(removed.expired());

    // Past 600 s, when another cycle would have begun had the instance survived.
    advanceTo(700.0);
    EXPECT_EQ(requestTimes().size(), 3U);
}

// At 10 s the first cycle is still to come. Waiting for it must not own the instance, or removal
// would not free it at once.
TEST_F(LivenessTest, IdleInstanceIsFreedByRemoval)
{
    std::weak_ptr<BeaconScanDataServerService> removed = link();
    advanceTo(10.0);
    BeaconScanDataServerService::removeServiceManager();
    EXPECT_TRUE(removed.expired());
}

// What may happen while the Bluetooth-off reports repeat.
enum class TurnOffEvent { None, Acknowledgement, BluetoothOn, SecondTurnOff };

// One Bluetooth-off timeline: the handshake starts at 0 s, the event comes at
// eventAt; the reports go out at `reports`, each repeat logging its count, and
// the repeat timer ends at endsAt.
struct TurnOffRow {
    const char* name;
    TurnOffEvent event;
    double eventAt;
    std::vector<double> reports;
    std::vector<int> repeatCounts;
    double endsAt;
};

// Names the event for PrintTo, so that a failing row can be read without looking up enum values.
const char* eventName(TurnOffEvent event)
{
    switch (event) {
    case TurnOffEvent::None: return "none";
    case TurnOffEvent::Acknowledgement: return "acknowledgement";
    case TurnOffEvent::BluetoothOn: return "Bluetooth on";
    case TurnOffEvent::SecondTurnOff: return "second turn-off";
    }
    return "?";
}

void PrintTo(const TurnOffRow& row, std::ostream* os)
{
    *os << row.name << ": " << eventName(row.event) << " at " << row.eventAt << " s, reports at "
        << ::testing::PrintToString(row.reports) << ", repeat counts " << ::testing::PrintToString(row.repeatCounts)
        << ", ends at " << row.endsAt << " s";
}

class TurnOffTimelineTest : public LinkTest, public ::testing::WithParamInterface<TurnOffRow> {
protected:
    // Acknowledgements arrive as a message from the companion, whereas the other two events are
    // calls on the service itself.
    void happen(TurnOffEvent event, BeaconScanDataServerService& service) const
    {
        switch (event) {
        case TurnOffEvent::None: break;
        case TurnOffEvent::Acknowledgement: companionSends(JsonDataTypeBluetoothTurnOffAnswer); break;
        case TurnOffEvent::BluetoothOn: service.sentFuncNotify_BLE_TurnOn(); break;
        case TurnOffEvent::SecondTurnOff: service.sentFuncNotifyBLETurnOff_waitForAnswer(); break;
        }
    }

    // Builds the expected log lines. The first report logs no count, so the counts in a row start
    // at 2, and an empty list means that no repeat was sent.
    std::vector<std::string> repeatLines(const std::vector<int>& counts) const
    {
        std::vector<std::string> lines;
        for (const int count : counts) {
            lines.push_back("[ble scanner] wait for client answer, nSentBleTurnOff = " + std::to_string(count) +
                            ", isBleTurnOff = YES");
        }
        return lines;
    }
};

TEST_P(TurnOffTimelineTest, ReportsRepeatEverySecondUntilAnsweredOrThreeAreSent)
{
    const TurnOffRow& row = GetParam();
    std::weak_ptr<BeaconScanDataServerService> held = link();
    // The temporary shared pointer lasts for this statement only; a named one would keep the
    // instance alive and spoil the expiry checks below.
    held.lock()->sentFuncNotifyBLETurnOff_waitForAnswer();
    advanceTo(row.eventAt);
    happen(row.event, *held.lock());

    // Once removed, the link is held by the running repeat timer alone,
    // which lets go of it at the tick that ends the handshake.
    advanceTo(row.endsAt - 0.5);
    BeaconScanDataServerService::removeServiceManager();
    EXPECT_FALSE(held.expired()) << "the repeat timer still runs";
    advanceTo(row.endsAt);
    EXPECT_TRUE(held.expired()) << "the repeat timer has ended";

    // Late enough for any stray repeat to show. The cancel count stays 0 even for the
    // unacknowledged row, unlike in the liveness check.
    advanceTo(20.0);
    EXPECT_EQ(turnOffTimes(), row.reports);
    EXPECT_EQ(log.linesStartingWith("[ble scanner] wait for client answer"), repeatLines(row.repeatCounts));
    EXPECT_EQ(cancelCount(), 0U);
}

// The event of a row must come no later than endsAt - 0.5, since the test removes the link then.
// In the last row the second turn-off at 1.5 s replaces the running repeats: nothing goes out at 2
// s, and three new reports follow at 1.5, 2.5 and 3.5 s, ending with the tick at 4.5 s.
INSTANTIATE_TEST_SUITE_P(
    Timeline, TurnOffTimelineTest,
    ::testing::Values(TurnOffRow{"Unacknowledged", TurnOffEvent::None, 0.0, {0.0, 1.0, 2.0}, {2, 3}, 3.0},
                      TurnOffRow{"AcknowledgedInTheFirstSecond", TurnOffEvent::Acknowledgement, 0.5, {0.0}, {}, 1.0},
                      TurnOffRow{"BluetoothOnAgain", TurnOffEvent::BluetoothOn, 1.5, {0.0, 1.0}, {2}, 2.0},
                      TurnOffRow{"SecondTurnOffCountsAgain", TurnOffEvent::SecondTurnOff, 1.5,
                                 {0.0, 1.0, 1.5, 2.5, 3.5}, {2, 2, 3}, 4.5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BluetoothOffTest, RemovalDuringAHandshakeFreesTheInstanceAfterItsLastTick)
{
    std::weak_ptr<BeaconScanDataServerService> removed = link();
    removed.lock()->sentFuncNotifyBLETurnOff_waitForAnswer();
    // Removal comes right after the first report, yet the two repeats still go out; the tick at 3
    // s then releases the instance.
    BeaconScanDataServerService::removeServiceManager();
    EXPECT_FALSE(removed.expired());

    advanceTo(3.0);
    EXPECT_EQ(turnOffTimes(), (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_TRUE(removed.expired());
}

}  // namespace
