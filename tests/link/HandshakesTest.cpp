#include <gtest/gtest.h>

#include "LinkFixture.h"

namespace {

using LivenessTest = LinkTest;
using BluetoothOffTest = LinkTest;

TEST_F(LivenessTest, UnansweredRequestsAreRepeatedTwiceThenTheServiceIsCancelledOnce)
{
    auto service = link();
    advanceTo(299.9);
    EXPECT_TRUE(requestTimes().empty()) << "the first request goes out 300 s after creation";

    advanceTo(308.9);
    EXPECT_EQ(requestTimes(), (std::vector<double>{300.0, 303.0, 306.0}));
    EXPECT_EQ(log.count("[ble scanner] wait for client answer, nSentRequestVimaAlive = 2, isClientVimaAlive = NO"), 1U);
    EXPECT_EQ(log.count("[ble scanner] wait for client answer, nSentRequestVimaAlive = 3, isClientVimaAlive = NO"), 1U);
    EXPECT_EQ(cancelCount(), 0U);

    advanceTo(309.0);
    EXPECT_EQ(cancelCount(), 1U);
    EXPECT_FALSE(service->repeatSentAliveTimer()->isValid());

    advanceTo(320.0);
    EXPECT_EQ(requestTimes().size(), 3U);
    EXPECT_EQ(cancelCount(), 1U);
    EXPECT_EQ(log.linesStartingWith("[ble scanner] wait for client answer").size(), 2U);
}

struct AnswerRow {
    double answerAt;
    std::vector<double> requests;
};

class LivenessAnswerTest : public LinkTest, public ::testing::WithParamInterface<AnswerRow> {};

TEST_P(LivenessAnswerTest, AnswerEndsTheCycleAtTheNextTickAndTheNextCycleComes300SecondsAfterTheLast)
{
    const AnswerRow& row = GetParam();
    auto service = link();
    advanceTo(row.answerAt);
    companionSends(JsonDataTypeVimaAliveAnswer);

    advanceTo(599.0);
    EXPECT_EQ(requestTimes(), row.requests);
    EXPECT_EQ(cancelCount(), 0U);
    EXPECT_FALSE(service->repeatSentAliveTimer()->isValid());

    advanceTo(600.0);
    EXPECT_EQ(requestTimes().back(), 600.0);
    EXPECT_EQ(service->nSentRequestVimaAlive(), 1);
    EXPECT_FALSE(service->isClientAnsweredforVimaAlive());
}

INSTANTIATE_TEST_SUITE_P(Timeline, LivenessAnswerTest,
                         ::testing::Values(AnswerRow{301.0, {300.0}}, AnswerRow{304.5, {300.0, 303.0}},
                                           AnswerRow{307.0, {300.0, 303.0, 306.0}}));

TEST_F(LivenessTest, AnswerLeftFromBeforeTheCycleDoesNotCount)
{
    auto service = link();
    advanceTo(100.0);
    companionSends(JsonDataTypeVimaAliveAnswer);
    EXPECT_TRUE(service->isClientAnsweredforVimaAlive());

    advanceTo(310.0);
    EXPECT_EQ(requestTimes(), (std::vector<double>{300.0, 303.0, 306.0}));
    EXPECT_EQ(cancelCount(), 1U);
}

TEST_F(LivenessTest, RemovalDuringACycleLetsItRunToItsOwnEndThenFreesTheInstance)
{
    std::weak_ptr<BeaconScanDataServerService> removed = link();
    advanceTo(301.0);
    BeaconScanDataServerService::removeServiceManager();
    EXPECT_FALSE(removed.expired()) << "the running cycle still holds the instance";

    advanceTo(309.0);
    EXPECT_EQ(requestTimes(), (std::vector<double>{300.0, 303.0, 306.0}));
    EXPECT_EQ(cancelCount(), 1U);
    EXPECT_TRUE(removed.expired());

    advanceTo(700.0);
    EXPECT_EQ(requestTimes().size(), 3U);
}

TEST_F(LivenessTest, IdleInstanceIsFreedByRemoval)
{
    std::weak_ptr<BeaconScanDataServerService> removed = link();
    advanceTo(10.0);
    BeaconScanDataServerService::removeServiceManager();
    EXPECT_TRUE(removed.expired());
}

TEST_F(BluetoothOffTest, UnacknowledgedReportIsRepeatedTwiceThenStops)
{
    auto service = link();
    service->sentFuncNotifyBLETurnOff_waitForAnswer();
    EXPECT_TRUE(service->isBleTurnOff());

    advanceTo(2.9);
    EXPECT_EQ(turnOffTimes(), (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_EQ(log.count("[ble scanner] wait for client answer, nSentBleTurnOff = 2, isBleTurnOff = YES"), 1U);
    EXPECT_EQ(log.count("[ble scanner] wait for client answer, nSentBleTurnOff = 3, isBleTurnOff = YES"), 1U);
    EXPECT_TRUE(service->repeatSentBleTurnOffTimer()->isValid());

    advanceTo(3.0);
    EXPECT_FALSE(service->repeatSentBleTurnOffTimer()->isValid());
    advanceTo(20.0);
    EXPECT_EQ(turnOffTimes().size(), 3U);
    EXPECT_EQ(cancelCount(), 0U);
}

TEST_F(BluetoothOffTest, AcknowledgementInTheFirstSecondLeavesOneReport)
{
    auto service = link();
    service->sentFuncNotifyBLETurnOff_waitForAnswer();
    advanceTo(0.5);
    companionSends(JsonDataTypeBluetoothTurnOffAnswer);

    advanceTo(1.0);
    EXPECT_FALSE(service->repeatSentBleTurnOffTimer()->isValid());
    advanceTo(5.0);
    EXPECT_EQ(turnOffTimes(), std::vector<double>{0.0});
}

TEST_F(BluetoothOffTest, BluetoothOnAgainStopsTheReportsAtTheNextTick)
{
    auto service = link();
    service->sentFuncNotifyBLETurnOff_waitForAnswer();
    advanceTo(1.5);
    service->sentFuncNotify_BLE_TurnOn();

    advanceTo(2.0);
    EXPECT_FALSE(service->repeatSentBleTurnOffTimer()->isValid());
    advanceTo(5.0);
    EXPECT_EQ(turnOffTimes(), (std::vector<double>{0.0, 1.0}));
    EXPECT_EQ(controlPostTimes(BeaconScannerData::getSentJsonForBleTurnOn()), std::vector<double>{1.5});
}

TEST_F(BluetoothOffTest, SecondStartReplacesTheFirstAndCountsAgain)
{
    auto service = link();
    service->sentFuncNotifyBLETurnOff_waitForAnswer();
    advanceTo(1.5);
    const auto first = service->repeatSentBleTurnOffTimer();
    service->sentFuncNotifyBLETurnOff_waitForAnswer();
    EXPECT_FALSE(first->isValid());

    advanceTo(10.0);
    EXPECT_EQ(turnOffTimes(), (std::vector<double>{0.0, 1.0, 1.5, 2.5, 3.5}));
    EXPECT_FALSE(service->repeatSentBleTurnOffTimer()->isValid());
}

TEST_F(BluetoothOffTest, RemovalDuringAHandshakeFreesTheInstanceAfterItsLastTick)
{
    std::weak_ptr<BeaconScanDataServerService> removed = link();
    removed.lock()->sentFuncNotifyBLETurnOff_waitForAnswer();
    BeaconScanDataServerService::removeServiceManager();
    EXPECT_FALSE(removed.expired());

    advanceTo(3.0);
    EXPECT_EQ(turnOffTimes(), (std::vector<double>{0.0, 1.0, 2.0}));
    EXPECT_TRUE(removed.expired());
}

}  // namespace
