/*
 * Runs the scanner service against a simulated radio and an in-process notification center, on
 * virtual time except where the worker thread is tested. Radio state changes and advertisements
 * are queued on the main loop, so a test drains the loop or advances the clock before it looks at
 * the results. Those are read from the posts on the beacon-found and control channels, from the
 * log and from the radio's counters. Derived fixtures add a status publisher that counts its
 * announcements, and a companion that answers from inside a notification callback while the
 * service runs its own loop.
 */
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ble/DesignatedProximityUUIDs.h"
#include "ble/ScannerFixture.h"
#include "ble/TBBeacon.h"
#include "ble/TBBeaconScanner.h"
#include "link/BeaconScanDataServerService.h"
#include "link/ChannelNames.h"
#include "message/BeaconScannerData.h"
#include "notify/StatusPublisher.h"
#include "notify/inprocess/InProcessNotificationCenter.h"
#include "service/BeaconScanService.h"

using platform::ManagerState;

namespace {

// The scanner made by the service, with the in-process center behind the
// companion link: what is published is read back from the beacon-found channel.
class ScannerWiringTest : public ScannerTest {
protected:
    struct FoundPost {
        double time;                          // seconds since the test started, to the millisecond
        std::vector<nlohmann::json> beacons;  // the beacon dictionaries, in order
    };

    // The member initializer of center has run before this body does, so the center is in place
    // before a test body first asks for the service.
    ScannerWiringTest() { platform::NotificationCenter::setDistributedCenter(center); }

    // Unwraps two layers of JSON. The post's dictionary holds an envelope text under the channel's
    // own name, and the envelope's json_data is a string that is itself JSON, so it needs a second
    // parse to give the array of beacons.
    std::vector<FoundPost> publications() const
    {
        const std::string name(channel::kBeaconFoundFromServer);
        std::vector<FoundPost> result;
        for (const auto& post : center->postsNamed(name)) {
            // Rounding to the millisecond lets tests compare times exactly with literals: 1.0004 s
            // becomes 1000.4, then 1000, then 1.0.
            FoundPost publication{std::round(platform::Seconds(post.time - start).count() * 1000.0) / 1000.0, {}};
            const auto* text = post.userInfo ? post.userInfo->at(name).get<std::string>() : nullptr;
            EXPECT_NE(text, nullptr);
            // A post without text fails the expectation above but is still added with no beacons,
            // so the count and times of the publications stay right. ASSERT_NE can't be used here,
            // as it needs a function that returns void.
            if (text != nullptr) {
                const auto envelope = nlohmann::json::parse(*text);
                EXPECT_EQ(envelope.at("json_type"), "json_type_beaconInfo");
                for (const auto& beacon : nlohmann::json::parse(envelope.at("json_data").get<std::string>())) {
                    publication.beacons.push_back(beacon);
                }
            }
            result.push_back(std::move(publication));
        }
        return result;
    }

    std::vector<double> publicationTimes() const
    {
        std::vector<double> times;
        for (const auto& publication : publications()) {
            times.push_back(publication.time);
        }
        return times;
    }

    // Both names are seen from the scanner's side: control is the channel it posts its messages
    // on, incoming the one it observes for the companion's.
    static std::string control() { return std::string(channel::kBeaconFuncFromServer); }
    static std::string incoming() { return std::string(channel::kBeaconFuncFromClient); }

    // The service with its scanner made on this thread, after the central's
    // first state event.
    std::shared_ptr<BeaconScanService> runScanner() const
    {
        auto service = BeaconScanService::sharedBeaconScanService();
        service->runBeaconScanner();
        // Without this drain the central's first state event is still queued: there is no link yet
        // and no scan has started.
        time.loop().drainPosted();
        return service;
    }

    // The message texts posted on the control channel, in order.
    std::vector<std::string> controlTexts() const
    {
        std::vector<std::string> texts;
        for (const auto& post : center->postsNamed(control())) {
            texts.push_back(*post.userInfo->at(control()).get<std::string>());
        }
        return texts;
    }

    // Throws when the message is absent, so a test stops there instead of searching the log for
    // half a line.
    static std::string text(const std::optional<std::string>& message) { return message.value(); }

    std::shared_ptr<platform::InProcessNotificationCenter> center =
        std::make_shared<platform::InProcessNotificationCenter>();
};

struct StateRow {
    const char* name;
    ManagerState state;
    // Empty for a state that must tell the companion nothing.
    std::vector<std::string> controlMessages;
    std::size_t scanStarts;
};

void PrintTo(const StateRow& row, std::ostream* os)
{
    *os << row.name << ": state " << row.state << ", control messages "
        << ::testing::PrintToString(row.controlMessages) << ", scan starts " << row.scanStarts;
}

// The parameter comes through WithParamInterface because the base is already a gtest fixture;
// TestWithParam would bring in a second Test base.
class FirstStateTest : public ScannerWiringTest, public ::testing::WithParamInterface<StateRow> {};

TEST_P(FirstStateTest, CreatesTheLinkThenSendsTheStatesMessageAndStartsOnlyAPoweredOnScan)
{
    const StateRow& row = GetParam();
    // Set before the service makes its central, so this is the state that the first event reports,
    // not a later change.
    radio->setState(row.state);
    auto service = runScanner();

    // The log carries the number of the state, not its name; powered on, for example, is 5.
    EXPECT_EQ(log.count("TBBeaconScanner state = " + std::to_string(row.state)), 1U);
    EXPECT_EQ(center->observerCount(incoming()), 1U) << "the first state event creates the link";
    // Gives anything posted while the first event was handled its turn before messages and scan
    // starts are counted.
    time.loop().drainPosted();
    EXPECT_EQ(controlTexts(), row.controlMessages);
    EXPECT_EQ(radio->scanStarts().size(), row.scanStarts);
    EXPECT_EQ(service->beaconScanner()->state(), row.state);
}

// Three states have a message and only PoweredOn starts a scan. Unknown, Resetting and
// Unauthorized send nothing, yet the test still expects the link to exist for them.
INSTANTIATE_TEST_SUITE_P(
    States, FirstStateTest,
    ::testing::Values(
        StateRow{"PoweredOn", platform::ManagerStatePoweredOn, {*BeaconScannerData::getSentJsonForBleTurnOn()}, 1},
        StateRow{"PoweredOff", platform::ManagerStatePoweredOff, {*BeaconScannerData::getSentJsonForBleTurnOff()}, 0},
        StateRow{"Unsupported", platform::ManagerStateUnsupported,
                 {*BeaconScannerData::getSentJsonForBleUnsupported()}, 0},
        StateRow{"Unknown", platform::ManagerStateUnknown, {}, 0},
        StateRow{"Resetting", platform::ManagerStateResetting, {}, 0},
        StateRow{"Unauthorized", platform::ManagerStateUnauthorized, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerWiringTest, ReadyOnceTheFirstStateEventHasCreatedTheLink)
{
    auto service = BeaconScanService::sharedBeaconScanService();
    // One entry for each call of the handler: the size tells how often ready was told, and the
    // value how many observers the incoming channel had at that moment.
    std::vector<std::size_t> linkObserversWhenReady;
    service->setReadyHandler(
        [this, &linkObserversWhenReady] { linkObserversWhenReady.push_back(center->observerCount(incoming())); });
    // Called directly, not through runScanner, because the test has to look at the time between
    // making the central and handling its first event.
    service->runBeaconScanner();
    EXPECT_TRUE(linkObserversWhenReady.empty()) << "the central exists, but its first state is not handled yet";

    time.loop().drainPosted();
    EXPECT_EQ(linkObserversWhenReady, std::vector<std::size_t>{1U}) << "ready with the companion's messages observed";

    // Off and on again makes two more state events; neither may call the handler again.
    radio->setState(platform::ManagerStatePoweredOff);
    time.loop().drainPosted();
    radio->setState(platform::ManagerStatePoweredOn);
    time.loop().drainPosted();
    EXPECT_EQ(linkObserversWhenReady.size(), 1U) << "ready is told once";
}

TEST_F(ScannerWiringTest, PoweredOnSendsTurnOnBeforeTheScanStartsThenPublishesAtOneFiveTenFifteen)
{
    auto service = runScanner();
    // Compares positions in the log: the companion must be told that Bluetooth is on before the
    // scan starts.
    EXPECT_LT(log.indexOf("[ble scanner] sent BLE_TurnOn = " + text(BeaconScannerData::getSentJsonForBleTurnOn())),
              log.indexOf("BLE startScanWithServices, state=5"));
    // The single start carries no list of services, so the scan is not narrowed to particular
    // ones.
    EXPECT_EQ(radio->scanStarts(), (std::vector<platform::SimulatedRadio::Services>{std::nullopt}));

    // The first publication comes after one second and the later ones on multiples of five, so
    // stopping at 16 s takes in 15 and leaves out 20.
    advanceTo(16.0);
    EXPECT_EQ(publicationTimes(), (std::vector<double>{1.0, 5.0, 10.0, 15.0}));
    // The first start and a restart after each of the four publications make 5.
    EXPECT_EQ(radio->scanStarts().size(), 5U) << "a scan restart after each publication";
}

TEST_F(ScannerWiringTest, PoweredOffStartsTheHandshakeThenStopsTheScanAndAPendingFirstPublicationIsEmpty)
{
    auto service = runScanner();
    advertise(1, 10, 20, -60);
    // Half a second is before the first publication at 1 s, so the beacon is held while that
    // publication is still pending.
    advanceTo(0.5);
    ASSERT_EQ(service->beaconScanner()->beacons().size(), 1U);

    // From here the log holds only what powering off causes, so the positions compared below
    // belong to that one change.
    log.clear();
    radio->setState(platform::ManagerStatePoweredOff);
    time.loop().drainPosted();

    const auto handshake = log.indexOf("[ble scanner] waitForBleTurnOFFAnswerFromClient");
    // Rules out a negative index first, which would pass the less-than check below without showing
    // any order.
    ASSERT_GE(handshake, 0);
    EXPECT_LT(handshake, log.indexOf("beacon scan timer stop"));
    EXPECT_TRUE(service->beaconScanner()->beacons().empty());

    // Long enough for publications at 5, 10 and so on to show up if the timer were still running,
    // and for the wait for the companion's answer to reach the count of 3 looked for below.
    advanceTo(30.0);
    const auto published = publications();
    // The publication set for 1 s still goes out, but the beacon heard at the start was dropped on
    // powering off, so its list is empty.
    ASSERT_EQ(published.size(), 1U);
    EXPECT_EQ(published[0].time, 1.0);
    EXPECT_TRUE(published[0].beacons.empty());
    EXPECT_EQ(radio->scanStarts().size(), 1U) << "no restart while powered off";
    EXPECT_EQ(log.count("[ble scanner] wait for client answer, nSentBleTurnOff = 3, isBleTurnOff = YES"), 1U);
}

TEST_F(ScannerWiringTest, StopBeaconScannerStopsTheScanAndDoesNothingWithoutAScanner)
{
    // The first stop comes before a scanner has been made and must not reach the radio.
    BeaconScanService::sharedBeaconScanService()->stopBeaconScanner();
    EXPECT_EQ(radio->scanStops(), 0U);

    auto service = runScanner();
    advertise(1, 10, 20, -60);
    service->stopBeaconScanner();
    EXPECT_EQ(radio->scanningCentrals(), 0U);
    EXPECT_TRUE(service->beaconScanner()->beacons().empty());
    // Would include the publications at 5 and 10 s if stopping had left the repeating timer in
    // place.
    advanceTo(12.0);
    EXPECT_EQ(publicationTimes(), (std::vector<double>{1.0})) << "only the pending first publication";
}

// The incoming callback acts for the link that registered it: a registration
// whose token is not the link held (one since removed) makes no link and
// answers nothing.
TEST_F(ScannerWiringTest, AnIncomingMessageForAnotherObserverTokenIsDropped)
{
    // Only the address matters: it serves as the observer token, and it differs from that of any
    // link the service could hold.
    const int staleToken = 0;
    center->addObserver(&staleToken, &DistributedCenterCallback_beaconFunc_server, incoming(), std::nullopt,
                        platform::NotificationSuspensionBehavior::DeliverImmediately);
    // A liveness request calls for a reply, so an empty control channel afterwards shows that the
    // callback dropped it.
    const auto request = BeaconScannerData::getSentJsonForType(JsonDataTypeBleScannerAliveRequest, std::nullopt);
    center->postNotification(incoming(), std::nullopt, platform::Dictionary{{incoming(), *request}}, true);
    time.loop().drainPosted();

    EXPECT_TRUE(center->postsNamed(control()).empty());
    EXPECT_TRUE(log.linesStartingWith("DistributedCenterCallback_beaconFunc_server").empty());
    // The one observer counted is the registration made above; a link created by the callback
    // would have added a second.
    EXPECT_EQ(center->observerCount(incoming()), 1U) << "no link was made to register";
}

TEST_F(ScannerWiringTest, RemovingTheServiceFreesTheScanner)
{
    // The service returned by runScanner is a temporary that is released at the end of this
    // statement. The shared instance then owns the service, and removing it has to free the
    // scanner too.
    std::weak_ptr<TBBeaconScanner> scanner = runScanner()->beaconScanner();
    BeaconScanService::removeBeaconScanService();
    EXPECT_TRUE(scanner.expired()) << "the state handler holds the service weakly";
    EXPECT_EQ(radio->scanningCentrals(), 0U);
}

TEST_F(ScannerWiringTest, APublicationOfTenThousandBeaconsLogsABoundedAmount)
{
    auto service = runScanner();
    // Ten thousand devices, each a beacon of its own.
    for (int i = 0; i < 10000; ++i) {
        platform::Uuid::Bytes device{};
        device[0] = 0xD0;
        // Two bytes are needed to keep the devices apart: 9999 gives 0x27 and 0x0F, while the low
        // byte alone would repeat after 256 devices.
        device[14] = static_cast<std::uint8_t>(i >> 8);
        device[15] = static_cast<std::uint8_t>(i);
        radio->advertise(std::make_shared<platform::Peripheral>(platform::Uuid(device), std::nullopt),
                         IBeaconFrame{uuid(1), static_cast<std::uint16_t>(i), 1, -59}.advertisementData(),
                         platform::Number::numberWithInt(-60 - i % 30));
    }
    time.loop().drainPosted();
    // Takes in the first publication at 1 s, which must carry the full ten thousand before the log
    // is measured.
    advanceTo(1.5);
    ASSERT_EQ(publications().back().beacons.size(), 10000U);
    // Leaves the first publication out of the measurement, so only the twelve that follow are
    // counted.
    log.clear();

    // From 1.5 to 61.5 s there are publications at 5, 10 and on to 60, which is twelve; with the
    // one at 1 s that makes the 13 expected below.
    advanceTo(61.5);
    std::size_t bytes = 0;
    for (const auto& line : log.lines()) {
        // The added one stands for the line break, which is not part of the stored line.
        bytes += line.size() + 1;
    }
    EXPECT_EQ(publications().size(), 13U);
    // Each of the twelve publications lists twenty beacons and sums up the rest in one line:
    // 10,000 less 20 gives the 9,980 looked for next.
    EXPECT_EQ(log.linesStartingWith("=== beacon = ").size(), 12U * 20U);
    EXPECT_EQ(log.count("\u2026 and 9,980 more beacons in this publication"), 12U);
    // Two cut JSON texts of 16 KiB and twenty beacon lines a publication.
    EXPECT_LT(bytes, 12U * 40U * 1024U) << bytes << " bytes in a minute";
    std::cout << "log of a minute with 10,000 beacons: " << bytes << " bytes, " << log.lines().size() << " lines\n";
}

// The status as the scanner keeps it, read back here, and how many times it
// was announced: each change once.
class StatusTest : public ScannerWiringTest {
protected:
    // Counts calls of announce and ignores both statuses passed to it; the test reads the status
    // that the base class holds.
    class RecordingStatus : public platform::StatusPublisher {
    public:
        std::size_t announcements = 0;

    protected:
        void announce(const platform::ScannerStatus&, const platform::ScannerStatus&) override { ++announcements; }
    };

    // Installed before a test body makes the service, so that the first state event already
    // reaches this publisher.
    StatusTest() { platform::StatusPublisher::setShared(status); }

    // The text must hold a value, as it is dereferenced unchecked. Draining afterwards lets the
    // message be handled before the caller looks at the status or the log.
    void companionSends(const std::optional<std::string>& text) const
    {
        center->postNotification(incoming(), std::nullopt, platform::Dictionary{{incoming(), *text}}, true);
        time.loop().drainPosted();
    }

    std::shared_ptr<RecordingStatus> status = std::make_shared<RecordingStatus>();
};

TEST_F(StatusTest, EachStateChangeIsHeldAndAnnouncedOnce)
{
    auto service = runScanner();
    // Holds the time seen at the end of the step before. The first step expects no move, so it
    // also checks that the time is 0.0 before anything is published.
    double lastPublication = 0.0;
    // The steps build on one another and can't be reordered: clock, radio state and beacons carry
    // over, which is why the count of 2 remains after powering off.
    const struct {
        const char* step;
        std::function<void()> act;
        const char* bluetoothState;
        std::uint32_t beaconCount;
        bool published;  // LastPublication moved during the step
        bool companionAnswered;
        // A running total, not the number for the step. It grows by one in each row, even where
        // state, count and time could have been announced separately.
        std::size_t announcements;
    } steps[] = {
        {"first state: powered on", [] {}, "on", 0, false, true, 1},
        {"two beacons, then the first publication",
         [this] {
             advertise(1, 10, 20, -60);
             advertise(2, 10, 21, -70);
             advanceTo(1.0);
         },
         "on", 2, true, true, 2},
        {"a publication without news moves only its time", [this] { advanceTo(5.0); }, "on", 2, true, true, 3},
        {"powered off", [this] { radio->setState(platform::ManagerStatePoweredOff); time.loop().drainPosted(); },
         "off", 2, false, true, 4},
        {"unsupported", [this] { radio->setState(platform::ManagerStateUnsupported); time.loop().drainPosted(); },
         "unsupported", 2, false, true, 5},
        {"answered liveness check: nothing changes",
         [this] {
             // This state change accounts for the step's one announcement, from 5 to 6; the
             // liveness check that is answered afterwards must add none.
             radio->setState(platform::ManagerStateResetting);
             time.loop().drainPosted();
             advanceTo(300.5);
             companionSends(BeaconScannerData::getSentJsonForVimaAliveAnswer());
             advanceTo(303.5);
         },
         "resetting", 2, false, true, 6},
        {"unanswered liveness check", [this] { advanceTo(609.5); }, "resetting", 2, false, false, 7},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        step.act();
        const auto& now = status->status();
        EXPECT_EQ(now.bluetoothState, step.bluetoothState);
        EXPECT_EQ(now.beaconCount, step.beaconCount);
        // Turns the comparison with the step before into a flag, so a step fails both when the
        // time moves unexpectedly and when it should have moved but didn't.
        EXPECT_EQ(now.lastPublication != lastPublication, step.published);
        EXPECT_EQ(now.companionAnswered, step.companionAnswered);
        EXPECT_EQ(status->announcements, step.announcements);
        // Must follow the checks, or the comparison above would set the new time against itself.
        lastPublication = now.lastPublication;
    }
    // The answered check left no such line; only the last step, with no answer, gives up on the
    // companion.
    EXPECT_EQ(log.count("beacon-scanner exits: the companion left 3 liveness requests in a row unanswered"), 1U);
}

TEST_F(StatusTest, TheExitRequestSaysWhyOnce)
{
    auto service = runScanner();
    companionSends(BeaconScannerData::getSentJsonForVimaExit());
    // The count comes first, so that the order check after it compares a line known to be there:
    // the reason has to be logged before the thread is cancelled.
    EXPECT_EQ(log.count("beacon-scanner exits: the companion asked it to (1005)"), 1U);
    EXPECT_LT(log.indexOf("beacon-scanner exits: the companion asked it to (1005)"),
              log.indexOf("-[BeaconScanService cancelThread]"));
}

struct TarvickRow {
    const char* name;
    std::string uuid;
    bool posted;
};

void PrintTo(const TarvickRow& row, std::ostream* os)
{
    *os << row.name << ": " << row.uuid << (row.posted ? ", posted" : ", not posted");
}

class ConvertBeaconToTarvickTest : public ScannerWiringTest, public ::testing::WithParamInterface<TarvickRow> {};

TEST_P(ConvertBeaconToTarvickTest, PostsOnlyBeaconsOfTheDesignatedUUIDs)
{
    const auto& row = GetParam();
    auto beacon = TBBeacon::initWithProximityUUID(
        platform::Uuid::fromString(row.uuid), platform::Number::numberWithUnsignedShort(1),
        platform::Number::numberWithUnsignedShort(2), platform::Number::numberWithShort(-59));
    // Gives the log line with the beacon's name something to show.
    beacon->setName("Desk");
    BeaconScanService::sharedBeaconScanService()->convertBeaconToTarvick(beacon);

    // The leading line break is part of the message itself, so the expected text needs it.
    const std::string first = "\n-[BeaconScanService convertBeaconToTarvick:]";
    const std::string found(channel::kBeaconFoundFromServer);
    if (!row.posted) {
        // A beacon of another UUID leaves the entry line and nothing else, so the whole log is
        // compared.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{first}));
        EXPECT_TRUE(center->postsNamed(found).empty());
        return;
    }
    // Built from the same beacon by the service's own message builder, so the test checks the
    // passing on of the text and not its format.
    const auto message = BeaconScannerData::getSentJsonForBeacon(beacon);
    ASSERT_TRUE(message);
    EXPECT_EQ(log.indexOf(first), 0);
    // Expects the text form of the parsed UUID, not the row's spelling, so the row in lower case
    // is matched whatever case it was written in.
    EXPECT_EQ(log.indexOf("beacon.proximityUUID.UUIDString = " + platform::Uuid::fromString(row.uuid)->UUIDString()),
              1);
    EXPECT_EQ(log.indexOf("beacon.name = Desk"), 2);
    // Only the order is fixed here: the line comes after the beacon's details, and others may
    // stand between.
    EXPECT_GT(log.indexOf("[ble scanner] sent beacon info = " + *message), 2);
    const auto posts = center->postsNamed(found);
    ASSERT_EQ(posts.size(), 1U);
    EXPECT_EQ(*posts[0].userInfo->at(found).get<std::string>(), *message);
}

INSTANTIATE_TEST_SUITE_P(Uuids, ConvertBeaconToTarvickTest,
                         ::testing::Values(TarvickRow{"Designated", std::string(kDesignatedProximityUUID), true},
                                           TarvickRow{"SecondDesignated", std::string(kSecondDesignatedProximityUUID),
                                                      true},
                                           TarvickRow{"DesignatedInLowerCase", "5d505a78-d773-4341-863a-12f757d5c2fb",
                                                      true},
                                           TarvickRow{"Other", "00000000-0000-0000-0000-000000000001", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScannerWiringTest, ConvertBeaconToTarvickWithoutABeaconOrUUIDWritesOnlyItsFirstLine)
{
    auto service = BeaconScanService::sharedBeaconScanService();
    service->convertBeaconToTarvick(nullptr);
    service->convertBeaconToTarvick(std::make_shared<TBBeacon>());
    // The null beacon and the one made without a UUID leave one entry line each, so exactly two
    // equal lines are expected.
    EXPECT_EQ(log.lines(), (std::vector<std::string>(2, "\n-[BeaconScanService convertBeaconToTarvick:]")));
}

// The whole service: the worker thread makes the scanner and its central,
// whose first state event reaches the main loop only after the worker has
// stored the scanner. The test plays the companion: when Bluetooth on is
// announced it notes what the service holds and asks the scanner to exit.
class ServiceThreadTest : public ScannerWiringTest {
protected:
    // Serves both as the observer token and as the callback's state: its address is registered
    // with the center and handed back on delivery.
    struct Companion {
        const ServiceThreadTest* test;
        bool announced = false;
        bool scannerStored = false;
        std::size_t scanStarts = 0;
    };

    static void companionReceives(platform::NotificationCenter*, const void* observer, const std::string& name,
                                  const std::optional<std::string>&,
                                  const std::optional<platform::Dictionary>& userInfo)
    {
        // Casting const away is allowed because the object registered is the test's own non-const
        // local.
        auto& companion = *static_cast<Companion*>(const_cast<void*>(observer));
        const auto* message = userInfo->at(name).get<std::string>();
        // Other control messages are ignored, and so is a repeated turn-on, so that each run sends
        // one exit request.
        if (*message != BeaconScannerData::getSentJsonForBleTurnOn() || companion.announced) {
            return;
        }
        companion.announced = true;
        companion.scannerStored = BeaconScanService::sharedBeaconScanService()->beaconScanner() != nullptr;
        // The scanner sends turn-on before it starts the scan, but the message is received later,
        // so the start is expected to be recorded by now.
        companion.scanStarts = companion.test->radio->scanStarts().size();
        const auto exit = BeaconScannerData::getSentJsonForVimaExit();
        companion.test->center->postNotification(incoming(), std::nullopt, platform::Dictionary{{incoming(), *exit}},
                                                 true);
    }

    // Cancels the service from another thread should the exit request never
    // come, so that a fault fails the test instead of hanging it.
    class Watchdog {
    public:
        explicit Watchdog(std::shared_ptr<BeaconScanService> service)
            : thread_([this, service] {
                  std::unique_lock lock(mutex_);
                  // The predicate covers a notification sent before the wait begins and wakes
                  // without cause; only thirty seconds without finished_ count as a timeout.
                  if (!done_.wait_for(lock, std::chrono::seconds(30), [this] { return finished_; })) {
                      fired_ = true;
                      // Cancels on the main loop instead of on this thread. The posted function
                      // holds its own reference to the service, so it stays valid until it has
                      // run.
                      platform::RunLoop::main().post([service] { service->cancelThread(); });
                  }
              })
        {
        }
        // Sets the flag under the lock but joins after releasing it: the waiting thread must take
        // the mutex again to leave its wait, so joining with the lock held would hang.
        ~Watchdog()
        {
            {
                std::lock_guard lock(mutex_);
                finished_ = true;
            }
            done_.notify_one();
            thread_.join();
        }
        bool fired()
        {
            // The flag is written by the watchdog's thread, so reading it needs the same lock.
            std::lock_guard lock(mutex_);
            return fired_;
        }

    private:
        std::mutex mutex_;
        std::condition_variable done_;
        bool finished_ = false;
        bool fired_ = false;
        // Declared last, so that the mutex, the condition variable and both flags are constructed
        // before the thread starts to use them.
        std::thread thread_;
    };
};

TEST_F(ServiceThreadTest, TheFirstStateEventFindsTheScannerAndTheExitRequestEndsStartThread)
{
    // The worker and the main loop race anew in each run; repeating gives a wrong order more
    // chances to show.
    for (int run = 0; run < 20; ++run) {
        SCOPED_TRACE(run);
        Companion companion{this};
        center->addObserver(&companion, &ServiceThreadTest::companionReceives, control(), std::nullopt,
                            platform::NotificationSuspensionBehavior::DeliverImmediately);
        auto service = BeaconScanService::sharedBeaconScanService();
        {
            // The inner scope joins the watchdog's thread before the references to the service are
            // counted below, because that thread holds one too.
            Watchdog watchdog(service);
            // Returns once the service has been cancelled, by the companion's exit request or by
            // the watchdog.
            service->startThread();
            EXPECT_FALSE(watchdog.fired());
        }
        // The companion lives on this run's stack, so its address must not stay registered after
        // the run.
        center->removeEveryObserver(&companion);

        EXPECT_TRUE(companion.announced);
        EXPECT_TRUE(companion.scannerStored);
        EXPECT_EQ(companion.scanStarts, 1U) << "the state handler started the scan through the stored scanner";
        EXPECT_FALSE(service->shouldKeepRunning());
        EXPECT_EQ(radio->scanningCentrals(), 0U) << "the exit request stopped the scan";
        ASSERT_NE(service->beaconScanner(), nullptr);
        EXPECT_TRUE(service->beaconScanner()->beacons().empty());

        // The worker drops its hold on the service once it has posted.
        while (service.use_count() > 2) {
            // Two holders are expected to remain, this local variable and the shared instance;
            // anything above that is a thread still letting go.
            std::this_thread::yield();
        }
        // Dropped before the shared instance is removed, so that the removal ends the service and
        // the next run starts with a new one.
        service.reset();
        BeaconScanService::removeBeaconScanService();
        BeaconScanDataServerService::removeServiceManager();
        center->clearPosts();
        // A new radio starts its count of scan starts at zero, which the expectation of exactly 1
        // in the next run relies on.
        radio = std::make_shared<platform::SimulatedRadio>(platform::ManagerStatePoweredOn);
        // The factory has to follow the radio, or the next central would be made by the old one
        // and its scans counted there.
        platform::CentralManager::setFactory(radio->factory());
    }
}

}  // namespace
