/*
 * Drives a TBBeaconScanner through a simulated radio and a virtual clock, and checks what it
 * lists, publishes, reports and logs. A test makes a scanner, starts it, delivers advertisements
 * and moves the time on; the handlers append to states, scanned and published, which the test then
 * reads. The test has to hold the scanner, because dropping the last reference destroys it and
 * ends its publications. Publication times are rounded to the millisecond, so they can be compared
 * for equality.
 */
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ScannerFixture.h"
#include "ble/TBBeacon.h"
#include "ble/TBBeaconScanner.h"

namespace {

// Adds ways to make a scanner and the records of its state and scan handlers. Those handlers
// capture this, which works because a scanner local to a test body is gone before the fixture is
// destroyed.
class TBBeaconScannerTest : public ScannerTest {
protected:
    // A scanner whose central has reported its first state. The handlers
    // record what they are given.
    std::shared_ptr<TBBeaconScanner> makeScanner(bool withScanHandler = true)
    {
        // Stays empty when no scan handler is wanted. That changes more than the reporting: the
        // scanner then keeps its list in insertion order instead of sorting by signal.
        TBBeaconScanner::DidScanHandler scanHandler;
        if (withScanHandler) {
            scanHandler = [this](const std::shared_ptr<TBBeaconScanner>&, const std::shared_ptr<TBBeacon>& beacon) {
                scanned.push_back(beacon);
            };
        }
        auto scanner = TBBeaconScanner::initWithHandler(
            [this](const std::shared_ptr<TBBeaconScanner>& from, std::int64_t state) {
                states.push_back(state);
                EXPECT_EQ(from.get(), handlerScanner);
            },
            scanHandler);
        // Has to be set before the state handler first runs, since the handler compares the
        // scanner it is given with this pointer.
        handlerScanner = scanner.get();
        recordPublications(*scanner);
        scanner->centralManager()->start();
        // Runs what the start has posted, so that the first state is in states when the caller
        // gets the scanner.
        time.loop().drainPosted();
        return scanner;
    }

    // The scan starts only after the central has reported its state, because a start on a central
    // that is not powered on stores the services and does nothing more.
    std::shared_ptr<TBBeaconScanner> startedScanner(bool withScanHandler = true)
    {
        auto scanner = makeScanner(withScanHandler);
        scanner->startScanWithServices(std::nullopt);
        return scanner;
    }

    // Reads the scanner's live list of shared records, whereas rssis() in the fixture reads the
    // copies made at a publication.
    static std::vector<int> rssisOf(const TBBeaconScanner::BeaconList& list)
    {
        std::vector<int> values;
        for (const auto& beacon : list) {
            values.push_back(static_cast<int>(beacon->RSSI()->longLongValue()));
        }
        return values;
    }

    // Every identity from a peripheral of its own: one peripheral is reported
    // once per scan.
    void advertiseFromItsOwnPeripheral(std::uint8_t uuidTag, std::uint16_t major, std::uint16_t minor) const
    {
        // Packs tag, major and minor into the peripheral's identifier, so that different
        // identities never share one: major 0x0102 fills bytes 2 and 3 with 01 02. advertise()
        // derives the peripheral from the tag alone, so a second major under the same tag would go
        // unreported within one scan.
        platform::Uuid::Bytes bytes{};
        bytes[0] = 0xC0;
        bytes[1] = uuidTag;
        bytes[2] = static_cast<std::uint8_t>(major >> 8);
        bytes[3] = static_cast<std::uint8_t>(major);
        bytes[4] = static_cast<std::uint8_t>(minor >> 8);
        bytes[5] = static_cast<std::uint8_t>(minor);
        radio->advertise(std::make_shared<platform::Peripheral>(platform::Uuid(bytes), std::nullopt),
                         IBeaconFrame{uuid(uuidTag), major, minor, -59}.advertisementData(),
                         platform::Number::numberWithInt(-60));
        time.loop().drainPosted();
    }

    std::vector<std::int64_t> states;
    // The reported records in order of arrival, which is not the order of the sorted list.
    std::vector<std::shared_ptr<TBBeacon>> scanned;
    // Used for comparison only. Being a raw pointer, it does not keep the scanner alive, and the
    // test of a dropped scanner depends on that.
    const TBBeaconScanner* handlerScanner = nullptr;
};

TEST_F(TBBeaconScannerTest, FirstStateEventIsLoggedStoredAndHandedToTheStateHandler)
{
    auto scanner = makeScanner();
    EXPECT_EQ(states, (std::vector<std::int64_t>{platform::ManagerStatePoweredOn}));
    EXPECT_EQ(scanner->state(), platform::ManagerStatePoweredOn);
    EXPECT_EQ(log.count("BLE onCentralManagerDidUpdateState, state=5"), 1U);
    EXPECT_TRUE(radio->scanStarts().empty()) << "the scanner does not start scanning on its own";
}

TEST_F(TBBeaconScannerTest, PublishesAtOneSecondThenEveryFiveAndRestartsTheScanAfterEach)
{
    auto scanner = startedScanner();
    EXPECT_EQ(radio->scanStarts(), (std::vector<platform::SimulatedRadio::Services>{std::nullopt}));
    EXPECT_EQ(log.count("BLE startScanWithServices, state=5"), 1U);
    // A start first stops the previous timer, even when there is none, and then makes a new one.
    // The three lines must follow each other directly.
    EXPECT_EQ(log.indexOf("beacon scan timer stop"), log.indexOf("BLE startScanWithServices, state=5") + 1);
    EXPECT_EQ(log.indexOf("beacon scan timer start"), log.indexOf("beacon scan timer stop") + 1);

    // Stops a millisecond short of each mark and then steps onto it, which ties the publication
    // and the scan restart to that moment. The periodic times count from the start of the scan,
    // not from the first publication: 5.0 follows 1.0, not 6.0.
    for (double t : {1.0, 5.0, 10.0, 15.0}) {
        advanceTo(t - 0.001);
        const auto before = radio->scanStarts().size();
        advanceTo(t);
        EXPECT_EQ(publicationTimes().back(), t);
        EXPECT_EQ(radio->scanStarts().size(), before + 1) << "scan restarted after the publication at " << t;
    }
    advanceTo(19.9);
    EXPECT_EQ(publicationTimes(), (std::vector<double>{1.0, 5.0, 10.0, 15.0}));
    EXPECT_EQ(log.count("beacon scan timer blcok"), 4U);
    // Each of the four publications stops the scan once and starts it again. The initial start
    // stops nothing, so there are four stops to five starts.
    EXPECT_EQ(radio->scanStops(), 4U);
    EXPECT_EQ(radio->scanningCentrals(), 1U);
}

TEST_F(TBBeaconScannerTest, ANotPoweredOnCentralOnlyStoresTheServicesAndState)
{
    // Has to precede makeScanner, so that powered off is the first state the central reports.
    radio->setState(platform::ManagerStatePoweredOff);
    auto scanner = makeScanner();
    const std::vector<platform::Uuid> services{uuid(1)};
    scanner->startScanWithServices(services);
    // Passes 1.0, 5.0 and 10.0, the times at which a running scan would have published.
    advanceTo(12.0);

    EXPECT_EQ(log.count("BLE startScanWithServices, state=4"), 1U);
    EXPECT_EQ(scanner->serviceUUIDs(), services);
    EXPECT_TRUE(radio->scanStarts().empty());
    EXPECT_TRUE(publications().empty());
    EXPECT_EQ(log.count("beacon scan timer start"), 0U);
}

TEST_F(TBBeaconScannerTest, AReadvertisedBeaconReplacesItsEntryInPlaceKeepingLastQueryTime)
{
    auto scanner = startedScanner(false);
    advertise(1, 1, 1, -50, "Old");
    advertise(2, 2, 2, -60);
    advertise(3, 3, 3, -70);
    // Holding the old record allows two checks below: that another object took its place, and that
    // the query time set here moved over to it.
    auto old = scanner->beacons().front();
    old->setLastQueryTime(42.5);

    // The publication at 1.0 restarts the scan. Without that, the second advertisement from the
    // same peripheral would not be delivered.
    advanceTo(1.0);
    advertise(1, 1, 1, -80, "New");

    const auto& list = scanner->beacons();
    ASSERT_EQ(list.size(), 3U);
    EXPECT_NE(list[0], old) << "the newer record takes the place";
    EXPECT_EQ(list[0]->name(), "New");
    EXPECT_EQ(list[0]->lastQueryTime(), 42.5);
    EXPECT_EQ(rssisOf(list), (std::vector<int>{-80, -60, -70})) << "no scan handler: insertion order, no sort";
}

TEST_F(TBBeaconScannerTest, WithAScanHandlerTheListIsStrongestFirstAndEachBeaconIsReported)
{
    auto scanner = startedScanner();
    advertise(1, 1, 1, -80);
    advertise(2, 2, 2, -50);
    advertise(3, 3, 3, -65);

    EXPECT_EQ(rssisOf(scanner->beacons()), (std::vector<int>{-50, -65, -80}));
    ASSERT_EQ(scanned.size(), 3U);
    // scanned keeps the order of arrival, so the third beacon heard is at index 2 although it is
    // second in the list.
    EXPECT_EQ(scanned[2]->RSSI()->longLongValue(), -65);

    advanceTo(1.0);
    ASSERT_EQ(publications().size(), 1U);
    EXPECT_EQ(rssis(publications()[0]), (std::vector<int>{-50, -65, -80}));

    // The weakest beacon comes back as the strongest. Its entry is replaced and sorted again, so
    // it moves from last to first and the size stays at three.
    advertise(1, 1, 1, -40);
    EXPECT_EQ(rssisOf(scanner->beacons()), (std::vector<int>{-40, -50, -65}));
    EXPECT_EQ(scanner->beacons().size(), 3U);
}

TEST_F(TBBeaconScannerTest, EachBeaconIsReportedOncePerScanWithItsFirstAdvertisement)
{
    auto scanner = startedScanner();
    advertise(1, 1, 1, -60);
    advertise(1, 1, 1, -40);
    EXPECT_EQ(rssisOf(scanner->beacons()), (std::vector<int>{-60}));

    advanceTo(1.0);
    advertise(1, 1, 1, -40);
    advertise(1, 1, 1, -70);
    EXPECT_EQ(rssisOf(scanner->beacons()), (std::vector<int>{-40})) << "the publication restarted the scan";
    // Four advertisements were sent, but only the first in each of the two scans got through.
    EXPECT_EQ(scanned.size(), 2U);
    EXPECT_EQ(log.linesStartingWith("BLE centralManagerDidDiscoverPeripheral").size(), 2U);
}

TEST_F(TBBeaconScannerTest, ASilentBeaconKeepsItsLastValuesAndScanTimeAcrossRestarts)
{
    auto scanner = startedScanner();
    advanceTo(0.5);
    advertise(7, 700, 7, -70);
    advanceTo(15.0);

    const auto published = publications();
    ASSERT_EQ(published.size(), 4U);
    for (const auto& publication : published) {
        ASSERT_EQ(publication.beacons.size(), 1U) << publication.time;
        EXPECT_EQ(rssis(publication), (std::vector<int>{-70})) << publication.time;
        // An equal scan time shows that the scan restarts leave the record as it was and do not
        // stamp it again.
        EXPECT_EQ(publication.beacons[0].scanTime(), published[0].beacons[0].scanTime()) << publication.time;
    }
}

TEST_F(TBBeaconScannerTest, ABeaconHeardOnceIsInEveryPublicationUntilTheScanStops)
{
    auto scanner = startedScanner();
    advanceTo(0.5);
    advertise(7, 700, 7, -70);
    advanceTo(10.0);
    // Sent after the publication at 10.0, so it first appears in the one at 15.0. At -60 it sorts
    // ahead of the -70 beacon, which therefore stays at the back of every publication.
    advertise(8, 800, 8, -60);
    advanceTo(15.0);

    // A copy that hides the fixture's member of the same name. It stays at four entries, so the
    // fifth publication below is read through publications() again.
    const auto published = publications();
    ASSERT_EQ(published.size(), 4U);
    for (const auto& publication : published) {
        ASSERT_FALSE(publication.beacons.empty()) << publication.time;
        EXPECT_EQ(publication.beacons.back().major()->intValue(), 700) << publication.time;
    }
    EXPECT_EQ(published[3].beacons.size(), 2U);

    scanner->stopScan();
    EXPECT_TRUE(scanner->beacons().empty());
    scanner->startScanWithServices(std::nullopt);
    // The new scan began at 15.0, so its first publication is due one second later.
    advanceTo(16.0);
    ASSERT_EQ(publications().size(), 5U);
    EXPECT_TRUE(publications().back().beacons.empty());
}

TEST_F(TBBeaconScannerTest, TwoStartsInARowLeaveOnePeriodicTimerAndBothFirstPublications)
{
    auto scanner = startedScanner();
    advanceTo(0.5);
    scanner->startScanWithServices(std::nullopt);
    advanceTo(11.0);

    // The first start leaves its publication at 1.0. The second, at 0.5, adds one at 1.5 and
    // replaces the periodic timer, so publications follow at 5.5 and 10.5 and none at 5.0 or 10.0.
    EXPECT_EQ(publicationTimes(), (std::vector<double>{1.0, 1.5, 5.5, 10.5}));
}

TEST_F(TBBeaconScannerTest, AStopLeavesOnlyThePendingFirstPublicationWhichPublishesAnEmptyList)
{
    auto scanner = startedScanner();
    advertise(1, 1, 1, -60);
    advanceTo(0.5);
    scanner->stopScan();
    EXPECT_TRUE(scanner->beacons().empty());
    // Runs well past 5.0 and 10.0 to show that the periodic timer is gone. Only the single
    // publication scheduled by the start at 0.0 is left, and it finds the list already emptied.
    advanceTo(30.0);

    const auto published = publications();
    ASSERT_EQ(published.size(), 1U);
    EXPECT_EQ(published[0].time, 1.0);
    EXPECT_TRUE(published[0].beacons.empty());
}

TEST_F(TBBeaconScannerTest, StopBeaconScanTimerWithoutATimerOnlyLogs)
{
    // Uses a scanner that was not started, because a start logs the same line itself and would
    // raise the count.
    auto scanner = makeScanner();
    scanner->stopBeaconScanTimer();
    EXPECT_EQ(log.count("beacon scan timer stop"), 1U);
}

TEST_F(TBBeaconScannerTest, AnAdvertisementThatIsNotAnIBeaconChangesNothing)
{
    auto scanner = startedScanner();
    advertise(1, 1, 1, -60);
    // Drops the lines of the valid beacon, so that the comparison below covers only the two
    // advertisements that follow.
    log.clear();

    std::uint8_t tag = 0x42;
    std::vector<std::string> expected;
    for (const auto& data :
         {platform::Dictionary{}, platform::Dictionary{{platform::CBAdvertisementDataManufacturerDataKey,
                                                        platform::Value(platform::Bytes{0x4C, 0x00, 0x02})}}}) {
        radio->advertise(std::make_shared<platform::Peripheral>(uuid(tag), "Speaker"), data,
                         platform::Number::numberWithInt(-30));
        // The tag moves on only after the peripheral and its expected line have both used it. The
        // second advertisement thus comes from a new peripheral and is not held back as a repeat.
        expected.push_back("BLE centralManagerDidDiscoverPeripheral, peripheral=" + uuid(tag++).UUIDString());
    }
    time.loop().drainPosted();

    // Each discovery is logged before anything is known about its data; the failed parse adds no
    // line of its own.
    EXPECT_EQ(log.lines(), expected);
    EXPECT_EQ(scanner->beacons().size(), 1U);
    EXPECT_EQ(scanned.size(), 1U);
}

TEST_F(TBBeaconScannerTest, ADiscoveryLogsThePeripheralAndTheBeaconUUID)
{
    auto scanner = startedScanner();
    advertise(5, 1, 2, -60);
    // The fixture sets the top bit of the tag for the peripheral, so beacon 5 is advertised by
    // peripheral 0x85.
    EXPECT_EQ(log.count("BLE centralManagerDidDiscoverPeripheral, peripheral=" + uuid(0x85).UUIDString()), 1U);
    EXPECT_EQ(log.count("beacon UUID = " + uuid(5).UUIDString()), 1U);
}

TEST_F(TBBeaconScannerTest, NewIdentitiesAtTheBoundAreReportedOnceASecond)
{
    auto scanner = startedScanner();
    const auto bound = static_cast<int>(FoundBeaconList::kMaxEntries);
    // Splits n into major and minor to get 10000 different identities: n = 257 becomes major 2,
    // minor 57. Reaching the bound exactly pushes nothing out.
    for (int n = 0; n < bound; ++n) {
        advertiseFromItsOwnPeripheral(1, static_cast<std::uint16_t>(n / 100),
                                      static_cast<std::uint16_t>(n % 100));
    }
    EXPECT_TRUE(log.linesStartingWith("found list full").empty());

    // Three more identities push out minors 0, 1 and 2 of major 0, but all within the same second,
    // so only the first is logged.
    for (int n = 0; n < 3; ++n) {
        advertiseFromItsOwnPeripheral(2, 0, static_cast<std::uint16_t>(n));
    }
    const std::string firstLine =
        "found list full at 10000 beacons: the one heard longest ago left it, beacon UUID = " + uuid(1).UUIDString() +
        " major = 0 minor = 0 (1 left since the last such line)";
    EXPECT_EQ(log.linesStartingWith("found list full"), std::vector<std::string>{firstLine});

    advanceTo(1.0);
    advertiseFromItsOwnPeripheral(2, 0, 3);
    const auto lines = log.linesStartingWith("found list full");
    ASSERT_EQ(lines.size(), 2U);
    // A second later the next newcomer pushes out minor 3. The count of 3 covers minors 1 and 2,
    // which left without a line, and minor 3 itself.
    EXPECT_EQ(lines[1], "found list full at 10000 beacons: the one heard longest ago left it, beacon UUID = " +
                            uuid(1).UUIDString() + " major = 0 minor = 3 (3 left since the last such line)");
    EXPECT_EQ(scanner->beacons().size(), FoundBeaconList::kMaxEntries);
    EXPECT_EQ(published.back().beacons.size(), FoundBeaconList::kMaxEntries);
}

TEST_F(TBBeaconScannerTest, FindBeaconByMajorMinorReturnsTheFirstMatchInListOrder)
{
    auto scanner = startedScanner();
    advertise(1, 40000, 9, -70);
    advertise(2, 40000, 9, -50);
    advertise(3, 1, 2, -60);

    auto found = scanner->findBeaconByMajor(40000, 9);
    ASSERT_NE(found, nullptr);
    // Both beacons with this major and minor are in the list. The one at -50 was heard later but
    // sorts first, so it is the one found.
    EXPECT_EQ(found->RSSI()->longLongValue(), -50);
    EXPECT_EQ(log.count("beacon name find by major and minor"), 1U);

    EXPECT_EQ(scanner->findBeaconByMajor(40000, 8), nullptr);
    // The count is still 1 because a search without a match logs nothing.
    EXPECT_EQ(log.count("beacon name find by major and minor"), 1U);
}

TEST_F(TBBeaconScannerTest, RemoveAllBeaconsEmptiesTheListOnly)
{
    auto scanner = startedScanner();
    advertise(1, 1, 1, -60);
    scanner->removeAllBeacons();
    EXPECT_TRUE(scanner->beacons().empty());
    advanceTo(5.0);
    // Clearing the list touches neither the first publication nor the periodic timer.
    EXPECT_EQ(publicationTimes(), (std::vector<double>{1.0, 5.0}));
}

TEST_F(TBBeaconScannerTest, ResetCentralManagerDetachesFromTheCentral)
{
    auto scanner = startedScanner();
    advertise(1, 1, 1, -60);
    scanner->resetCentralManager();

    EXPECT_EQ(scanner->centralManager(), nullptr);
    EXPECT_EQ(scanner->centralManagerDelegate(), nullptr);
    EXPECT_FALSE(scanner->didUpdateStateHandler());
    EXPECT_FALSE(scanner->didScanHandler());
    EXPECT_TRUE(scanner->beacons().empty());
    radio->setState(platform::ManagerStatePoweredOff);
    time.loop().drainPosted();
    // The one entry is the state reported in makeScanner; the power-off after the reset no longer
    // reaches the handler.
    EXPECT_EQ(states.size(), 1U);
}

TEST_F(TBBeaconScannerTest, ADroppedScannerIsDestroyedAndItsTimersFireNoMore)
{
    // Only the weak pointer outlives the block. scanned still holds the beacon record, which must
    // not keep the scanner alive either.
    std::weak_ptr<TBBeaconScanner> weak;
    {
        auto scanner = startedScanner();
        advertise(1, 1, 1, -60);
        weak = scanner;
    }
    EXPECT_TRUE(weak.expired()) << "neither the central's callbacks nor the timers keep the scanner alive";
    EXPECT_EQ(radio->scanningCentrals(), 0U);
    // Passes 1.0, 5.0 and 10.0, so both the first publication and the periodic timer would have
    // shown themselves.
    advanceTo(11.0);
    EXPECT_TRUE(publications().empty());
}

}  // namespace
