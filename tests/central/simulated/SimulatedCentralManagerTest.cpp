/*
 * Drives simulated centrals through one radio object and checks what their delegate is told, and
 * when. A radio call only queues an event; deliver() then drains the main loop on the test's own
 * thread, and the recording delegate keeps what arrives for the checks. A scan takes effect only
 * once the powered-on event has been delivered, so tests start a central and drain before they
 * scan. Centrals made by one fixture share its radio and delegate, so the recorded lists can mix
 * events of several centrals.
 */
#include "central/simulated/SimulatedCentralManager.h"

#include <thread>

#include <gtest/gtest.h>

#include "central/CentralManagerDelegate.h"
#include "central/simulated/SimulatedRadio.h"
#include "support/ProcessScope.h"
#include "support/VirtualTime.h"

using namespace platform;

namespace {

// Records what reaches it, with the central's state as seen at each event.
class RecordingDelegate : public CentralManagerDelegate {
public:
    // One discovery call's arguments, kept so that they can be checked after the loop has drained.
    struct Discovery {
        std::shared_ptr<Peripheral> peripheral;
        Dictionary advertisementData;
        std::optional<Number> RSSI;
    };

    void centralManagerDidUpdateState(CentralManager& central) override
    {
        // The callback carries no state, so it is read from the central here. Two queued changes
        // give two different entries only if the central's state moves on event by event.
        states.push_back(central.state());
        stateThread = std::this_thread::get_id();
    }
    void centralManagerDidDiscoverPeripheral(CentralManager&, const std::shared_ptr<Peripheral>& peripheral,
                                             const Dictionary& advertisementData,
                                             const std::optional<Number>& RSSI) override
    {
        discoveries.push_back({peripheral, advertisementData, RSSI});
    }

    std::vector<ManagerState> states;
    std::vector<Discovery> discoveries;
    // Equal to no running thread until a state event arrives, so a comparison with the test's
    // thread cannot pass by default.
    std::thread::id stateThread;
};

class SimulatedCentralManagerTest : public ::testing::Test {
protected:
    // A central made by the radio's factory, started.
    std::unique_ptr<CentralManager> makeCentral()
    {
        // Calls the radio's factory directly, so the factory that CentralManager::initWithDelegate
        // uses need not be set.
        auto central = radio->factory()(delegate);
        central->start();
        return central;
    }
    // Runs the posted events on the calling thread. Until this is called, starting a central or
    // driving the radio shows nothing at the delegate.
    void deliver() { time.loop().drainPosted(); }
    void advertise(std::int64_t rssi = -60)
    {
        // Passes the same peripheral object on every call, so repeated advertisements count as
        // duplicates within one scan.
        radio->advertise(peripheral, advertisementData, Number::numberWithLongLong(rssi));
    }
    // A central that has had its first state event and is scanning.
    std::unique_ptr<CentralManager> scanningCentral()
    {
        auto central = makeCentral();
        // Delivers the powered-on event. Without this drain the central's state is still unknown
        // and the scan below would be ignored.
        deliver();
        central->scanForPeripheralsWithServices(std::nullopt, std::nullopt);
        return central;
    }

    // Members are destroyed in reverse order, so the process scope and the virtual loop outlive
    // the radio and the delegate. Keep these two first.
    ProcessScope process;
    VirtualTime time;
    std::shared_ptr<SimulatedRadio> radio = std::make_shared<SimulatedRadio>(ManagerStatePoweredOn);
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<Peripheral> peripheral = std::make_shared<Peripheral>(Uuid(), "Tag");
    // The radio passes advertisement data on as it is, whatever it holds.
    const Dictionary advertisementData{{CBAdvertisementDataManufacturerDataKey, Value(Bytes{0x4C, 0x00, 0x02})},
                                       {CBAdvertisementDataLocalNameKey, Value(std::string("Tag"))}};
};

}  // namespace

TEST_F(SimulatedCentralManagerTest, StateEventFollowsTheStartOnTheMainLoop)
{
    // Not makeCentral(), which would start the central at once and hide whether creation alone
    // causes an event.
    auto central = radio->factory()(delegate);
    deliver();
    EXPECT_TRUE(delegate->states.empty()) << "nothing before the start";
    central->start();
    // The radio is already on, but start() only queues the first event: the central says unknown
    // until the drain.
    EXPECT_EQ(central->state(), ManagerStateUnknown);
    EXPECT_TRUE(delegate->states.empty());
    deliver();
    EXPECT_EQ(delegate->states, std::vector{ManagerStatePoweredOn});
    EXPECT_EQ(radio->centralsCreated(), 1U);
}

TEST_F(SimulatedCentralManagerTest, CentralCreatedOnAWorkerThreadReportsOnTheMainLoop)
{
    // initWithDelegate makes its central with this factory, so it has to be set before the worker
    // runs.
    CentralManager::setFactory(radio->factory());
    std::unique_ptr<CentralManager> central;
    std::thread worker([&] {
        central = CentralManager::initWithDelegate(delegate);
        central->start();
    });
    // The join orders the worker's write to central before its use here, and makes sure that
    // start() has queued its event before the drain.
    worker.join();
    deliver();
    EXPECT_EQ(delegate->states, std::vector{ManagerStatePoweredOn});
    // The drain runs on the test's thread, so that is where the event must arrive, not on the
    // worker that started the central.
    EXPECT_EQ(delegate->stateThread, std::this_thread::get_id());
}

TEST_F(SimulatedCentralManagerTest, TheFirstStateEventGivesTheStateAtTheStart)
{
    CentralManager::setFactory(radio->factory());
    std::unique_ptr<CentralManager> central;
    std::thread worker([&] { central = CentralManager::initWithDelegate(delegate); });
    worker.join();
    // The radio goes off after the central was made but before it starts. The single event
    // expected says off: neither the state at creation nor the change itself is reported
    // separately.
    radio->setState(ManagerStatePoweredOff);
    deliver();
    central->start();
    deliver();
    EXPECT_EQ(delegate->states, std::vector{ManagerStatePoweredOff});
    EXPECT_EQ(central->state(), ManagerStatePoweredOff);
}

TEST_F(SimulatedCentralManagerTest, WithoutABackendTheCentralIsUnsupported)
{
    // No factory is set in this test, and a usable central is still returned, one that reports
    // itself unsupported.
    auto central = CentralManager::initWithDelegate(delegate);
    ASSERT_NE(central, nullptr);
    central->start();
    deliver();
    EXPECT_EQ(delegate->states, std::vector{ManagerStateUnsupported});
    central->scanForPeripheralsWithServices(std::nullopt, std::nullopt);
    EXPECT_FALSE(central->isScanning());
}

TEST_F(SimulatedCentralManagerTest, StateChangesReachEveryCentralInOrder)
{
    auto first = makeCentral();
    auto second = makeCentral();
    deliver();
    // Two changes are queued before one drain. They must not be merged into the final state, which
    // equals the first one and would hide the power cycle.
    radio->setState(ManagerStatePoweredOff);
    radio->setState(ManagerStatePoweredOn);
    deliver();
    // Both centrals report to the same delegate, so each state appears twice before the next: on,
    // on, off, off, on, on.
    const std::vector expected = {ManagerStatePoweredOn, ManagerStatePoweredOn, ManagerStatePoweredOff,
                                  ManagerStatePoweredOff, ManagerStatePoweredOn, ManagerStatePoweredOn};
    EXPECT_EQ(delegate->states, expected);
}

TEST_F(SimulatedCentralManagerTest, DiscoveryOnlyWhileScanning)
{
    auto central = makeCentral();
    deliver();
    // The central is powered on but not scanning, so this advertisement is lost. It is not kept
    // for the scan that follows, which records exactly one discovery.
    advertise();
    deliver();
    EXPECT_TRUE(delegate->discoveries.empty());

    central->scanForPeripheralsWithServices(std::nullopt, std::nullopt);
    EXPECT_TRUE(central->isScanning());
    // Differs from the default of -60, so the recorded RSSI shows which advertisement was
    // reported.
    advertise(-42);
    deliver();
    ASSERT_EQ(delegate->discoveries.size(), 1U);
    // Compares pointers: the delegate gets the very object that was advertised, not an equal one.
    EXPECT_EQ(delegate->discoveries[0].peripheral, peripheral);
    EXPECT_EQ(delegate->discoveries[0].RSSI, Number::numberWithLongLong(-42));
    EXPECT_EQ(delegate->discoveries[0].advertisementData, advertisementData);

    central->stopScan();
    advertise();
    deliver();
    EXPECT_EQ(delegate->discoveries.size(), 1U);
}

TEST_F(SimulatedCentralManagerTest, APeripheralIsReportedOncePerScanUnlessDuplicatesAreAllowed)
{
    auto central = scanningCentral();
    // Both are queued before the drain, and the filter keeps the first: -42 is reported and -50 is
    // not.
    advertise(-42);
    advertise(-50);
    deliver();
    ASSERT_EQ(delegate->discoveries.size(), 1U);
    EXPECT_EQ(delegate->discoveries[0].RSSI, Number::numberWithLongLong(-42)) << "the scan's first advertisement";

    central->stopScan();
    central->scanForPeripheralsWithServices(std::nullopt,
                                            Dictionary{{CBCentralManagerScanOptionAllowDuplicatesKey, true}});
    // With duplicates allowed both are reported, which brings the total from 1 to 3.
    advertise(-50);
    advertise(-51);
    deliver();
    EXPECT_EQ(delegate->discoveries.size(), 3U);

    // Starts over without stopScan(). The new scan drops the duplicates option and forgets who was
    // reported, so -60 is the fourth entry and -61 is filtered.
    central->scanForPeripheralsWithServices(std::nullopt, std::nullopt);
    advertise(-60);
    advertise(-61);
    deliver();
    ASSERT_EQ(delegate->discoveries.size(), 4U) << "a new scan reports the peripheral again, once";
    EXPECT_EQ(delegate->discoveries[3].RSSI, Number::numberWithLongLong(-60));
}

TEST_F(SimulatedCentralManagerTest, ScanIsIgnoredUntilPoweredOn)
{
    auto central = makeCentral();
    // The first state event has not been drained yet, so the central is not powered on in its own
    // view, although the radio is.
    central->scanForPeripheralsWithServices(std::nullopt, std::nullopt);
    EXPECT_FALSE(central->isScanning());
    // The radio records the request even though the central does not begin to scan.
    EXPECT_EQ(radio->scanStarts().size(), 1U);
}

TEST_F(SimulatedCentralManagerTest, PowerOffEndsTheScan)
{
    auto central = scanningCentral();
    radio->setState(ManagerStatePoweredOff);
    deliver();
    EXPECT_FALSE(central->isScanning());
    // Power coming back does not resume the scan; the caller has to ask for a new one, so the
    // advertisement below finds nobody.
    radio->setState(ManagerStatePoweredOn);
    deliver();
    advertise();
    deliver();
    EXPECT_TRUE(delegate->discoveries.empty());
}

TEST_F(SimulatedCentralManagerTest, ScanStartsAndStopsAreRecorded)
{
    auto central = makeCentral();
    deliver();
    const std::vector<Uuid> services = {*Uuid::fromString("0000180F-0000-1000-8000-00805F9B34FB")};
    central->scanForPeripheralsWithServices(std::nullopt, std::nullopt);
    // Replaces the running scan. It counts as a second start but not as a stop, so the one stop
    // recorded is that of stopScan().
    central->scanForPeripheralsWithServices(services, std::nullopt);
    central->stopScan();
    EXPECT_EQ(radio->scanStarts(), (std::vector<SimulatedRadio::Services>{std::nullopt, services}));
    EXPECT_EQ(radio->scanStops(), 1U);
    EXPECT_EQ(radio->scanningCentrals(), 0U);
}

TEST_F(SimulatedCentralManagerTest, EventsQueuedBeforeStopScanOrDelegateClearAreDropped)
{
    auto central = scanningCentral();
    advertise();
    // The advertisement was queued while the scan ran, but the scan is over when the event is
    // delivered, and that is what decides.
    central->stopScan();
    deliver();
    EXPECT_TRUE(delegate->discoveries.empty());

    central->scanForPeripheralsWithServices(std::nullopt, std::nullopt);
    advertise();
    radio->setState(ManagerStatePoweredOn);
    // Cleared after both events were queued, so they find no delegate when they are drained.
    central->setDelegate({});
    deliver();
    EXPECT_TRUE(delegate->discoveries.empty());
    // The one state is from scanningCentral(), recorded before the delegate was cleared.
    EXPECT_EQ(delegate->states.size(), 1U);

    // The scan kept running without a delegate. The advertisement dropped above did not use up the
    // peripheral's one report, so the next one is delivered without a new scan.
    central->setDelegate(delegate);
    advertise();
    deliver();
    EXPECT_EQ(delegate->discoveries.size(), 1U);
}

TEST_F(SimulatedCentralManagerTest, ReleasedDelegateOrCentralGetsNothing)
{
    // The sanitizer build checks that neither a freed delegate nor a freed
    // central is touched by the queued events.
    auto central = scanningCentral();
    advertise();
    // The fixture gives up its reference while a discovery for this delegate is still queued.
    delegate.reset();
    deliver();

    // Held by the test beyond the second central's life, so its lists can still be read at the
    // end.
    auto other = std::make_shared<RecordingDelegate>();
    auto second = radio->factory()(other);
    second->start();
    deliver();
    second->scanForPeripheralsWithServices(std::nullopt, std::nullopt);
    advertise();
    // Here the central goes first, with an advertisement queued for it. Only the state event
    // drained earlier may remain.
    second.reset();
    deliver();
    EXPECT_EQ(other->states.size(), 1U);
    EXPECT_TRUE(other->discoveries.empty());
}

TEST_F(SimulatedCentralManagerTest, RadioDrivenWhileCentralsAreCreatedOnAnotherThread)
{
    std::vector<std::unique_ptr<CentralManager>> centrals;
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            // Only the worker touches the vector until the join, so it needs no lock. The radio is
            // what both threads use at once.
            centrals.push_back(makeCentral());
        }
    });
    for (int i = 0; i < 50; ++i) {
        // Even rounds switch off and odd rounds on. Nothing is drained meanwhile, so the delegate
        // is not called while the threads run.
        radio->setState(i % 2 == 0 ? ManagerStatePoweredOff : ManagerStatePoweredOn);
        advertise();
    }
    worker.join();
    // Set after the join, when all 50 centrals have started, so each must end in this state
    // whatever it met on the way.
    radio->setState(ManagerStateResetting);
    deliver();
    EXPECT_EQ(radio->centralsCreated(), 50U);
    for (const auto& central : centrals) {
        EXPECT_EQ(central->state(), ManagerStateResetting);
    }
    // None of the centrals ever scanned, so the 50 advertisements lead to no discovery.
    EXPECT_TRUE(delegate->discoveries.empty());
}
