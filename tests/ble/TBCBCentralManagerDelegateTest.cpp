/*
 * Checks that the adapter turns each central manager event into a call of the one callback set for
 * it. A table pairs an event's name with a function that sets its callback and a function that
 * fires it and returns the arguments the callback should have seen. Shared helpers walk that
 * table, while the later tests take single callbacks through replacement, removal, a reset from
 * inside a running callback, and release of captured state. The constant table is the only state
 * the tests have in common.
 */
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CallRecorder.h"
#include "ble/TBCBCentralManagerDelegate.h"

using platform::CentralManager;
using Adapter = TBCBCentralManagerDelegate;

namespace {

// A central that only gives the events a sender; the adapter never calls it.
class InertCentral : public CentralManager {
public:
    void start() override {}
    // A fixed answer, there because the interface asks for one; no test here reads it.
    platform::ManagerState state() const override { return platform::ManagerStatePoweredOn; }
    void scanForPeripheralsWithServices(const std::optional<std::vector<platform::Uuid>>&,
                                        const std::optional<platform::Dictionary>&) override
    {
    }
    void stopScan() override {}
    bool isScanning() const override { return false; }
    // The delegate is ignored, so events do not come from this central: the tests call the
    // adapter's event methods directly.
    void setDelegate(std::weak_ptr<platform::CentralManagerDelegate>) override {}
};

// The objects the events carry.
struct EventObjects {
    InertCentral central;
    std::shared_ptr<platform::Peripheral> peripheral =
        std::make_shared<platform::Peripheral>(platform::Uuid{}, std::string("Tag"));
    platform::Dictionary dictionary{{"key", platform::Value(1)}};
    // Built from the member above it. Members are initialised in declaration order, so peripheral
    // has to stay declared before this list, or the list would copy a pointer that does not exist
    // yet.
    platform::PeripheralList peripherals{peripheral};
    std::optional<platform::Number> RSSI = platform::Number::numberWithInt(-60);
    std::optional<platform::Error> error = platform::Error{"domain", 7, "failed"};
    // Stays empty, and stands beside the filled error so that a row can choose either case.
    std::optional<platform::Error> noError;
};

using Row = AdapterEvent<Adapter, EventObjects>;

// Builds the table on the first call and returns the same one afterwards. The lambdas capture
// nothing and get the adapter, the call list and the objects as parameters, which lets one table
// serve several tests with fresh objects. A new event needs a row here, or the table-driven tests
// pass it by.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table{
        {"onCentralManagerDidUpdateState",
         [](Adapter& a, Calls& c) {
             a.setOnCentralManagerDidUpdateState(recorder(c, "onCentralManagerDidUpdateState"));
         },
         [](Adapter& a, EventObjects& o) {
             a.centralManagerDidUpdateState(o.central);
             // The result is the expected argument list, so it names the same members in the same
             // order as the call above it.
             return addresses(o.central);
         }},
        {"onCentralManagerWillRestoreState",
         [](Adapter& a, Calls& c) {
             a.setOnCentralManagerWillRestoreState(recorder(c, "onCentralManagerWillRestoreState"));
         },
         [](Adapter& a, EventObjects& o) {
             a.centralManagerWillRestoreState(o.central, o.dictionary);
             return addresses(o.central, o.dictionary);
         }},
        {"onCentralManagerDidRetrievePeripherals",
         [](Adapter& a, Calls& c) {
             a.setOnCentralManagerDidRetrievePeripherals(recorder(c, "onCentralManagerDidRetrievePeripherals"));
         },
         [](Adapter& a, EventObjects& o) {
             a.centralManagerDidRetrievePeripherals(o.central, o.peripherals);
             return addresses(o.central, o.peripherals);
         }},
        {"onCentralManagerDidRetrieveConnectedPeripherals",
         [](Adapter& a, Calls& c) {
             a.setOnCentralManagerDidRetrieveConnectedPeripherals(
                 recorder(c, "onCentralManagerDidRetrieveConnectedPeripherals"));
         },
         [](Adapter& a, EventObjects& o) {
             // Passes the same arguments as the row before it, so only the recorded name can tell
             // these two events apart if their callbacks were mixed up.
             a.centralManagerDidRetrieveConnectedPeripherals(o.central, o.peripherals);
             return addresses(o.central, o.peripherals);
         }},
        {"onCentralManagerDidDiscoverPeripheral",
         [](Adapter& a, Calls& c) {
             a.setOnCentralManagerDidDiscoverPeripheral(recorder(c, "onCentralManagerDidDiscoverPeripheral"));
         },
         [](Adapter& a, EventObjects& o) {
             // The longest argument list in the table: four objects, whose order is checked along
             // with their identity.
             a.centralManagerDidDiscoverPeripheral(o.central, o.peripheral, o.dictionary, o.RSSI);
             return addresses(o.central, o.peripheral, o.dictionary, o.RSSI);
         }},
        {"onCentralManagerDidConnectPeripheral",
         [](Adapter& a, Calls& c) {
             a.setOnCentralManagerDidConnectPeripheral(recorder(c, "onCentralManagerDidConnectPeripheral"));
         },
         [](Adapter& a, EventObjects& o) {
             a.centralManagerDidConnectPeripheral(o.central, o.peripheral);
             return addresses(o.central, o.peripheral);
         }},
        {"onCentralManagerDidFailToConnectPeripheral",
         [](Adapter& a, Calls& c) {
             a.setOnCentralManagerDidFailToConnectPeripheral(recorder(c, "onCentralManagerDidFailToConnectPeripheral"));
         },
         [](Adapter& a, EventObjects& o) {
             // Passes a filled error, while the disconnect row, which otherwise takes the same
             // arguments, passes an empty one.
             a.centralManagerDidFailToConnectPeripheral(o.central, o.peripheral, o.error);
             return addresses(o.central, o.peripheral, o.error);
         }},
        {"onCentralManagerDidDisconnectPeripheral",
         [](Adapter& a, Calls& c) {
             a.setOnCentralManagerDidDisconnectPeripheral(recorder(c, "onCentralManagerDidDisconnectPeripheral"));
         },
         [](Adapter& a, EventObjects& o) {
             // An absent error is passed on as it is.
             a.centralManagerDidDisconnectPeripheral(o.central, o.peripheral, o.noError);
             return addresses(o.central, o.peripheral, o.noError);
         }},
    };
    return table;
}

TEST(TBCBCentralManagerDelegateTest, EachEventReachesOnlyItsOwnCallbackWithTheEventsObjectsInOrder)
{
    expectEachEventReachesOnlyItsOwnCallback(rows());
}

TEST(TBCBCentralManagerDelegateTest, EventsWithoutCallbacksAreDropped)
{
    Adapter adapter;
    EventObjects objects;
    // First round: no callback has ever been set, so this only has to return without calling an
    // empty function.
    fireAll(rows(), adapter, objects);

    Calls calls;
    setAll(rows(), adapter, calls);
    // Second round: every callback in the table was set just before, so a call recorded after this
    // point would mean that the reset had left one in place.
    adapter.resetBlocks();
    fireAll(rows(), adapter, objects);

    EXPECT_TRUE(calls.empty());
    // The getters are looked at as well, for three of the eight events: a cleared callback has to
    // read as false, not just stay silent.
    EXPECT_FALSE(adapter.onCentralManagerDidUpdateState());
    EXPECT_FALSE(adapter.onCentralManagerDidDiscoverPeripheral());
    EXPECT_FALSE(adapter.onCentralManagerDidDisconnectPeripheral());
}

TEST(TBCBCentralManagerDelegateTest, SettingACallbackAgainReplacesItAndSettingNoneRemovesIt)
{
    Adapter adapter;
    EventObjects objects;
    Calls calls;
    adapter.setOnCentralManagerDidUpdateState(recorder(calls, "first"));
    adapter.setOnCentralManagerDidUpdateState(recorder(calls, "second"));
    adapter.centralManagerDidUpdateState(objects.central);
    // Setting nullptr removes the callback, so the event that follows is dropped. Of the two
    // events fired, only the one before this line leaves a record.
    adapter.setOnCentralManagerDidUpdateState(nullptr);
    adapter.centralManagerDidUpdateState(objects.central);

    // Comparing the whole list proves three things at once: "first" never ran, "second" ran once,
    // and nothing was added after the removal.
    EXPECT_EQ(calls, (Calls{{"second", addresses(objects.central)}}));
}

TEST(TBCBCentralManagerDelegateTest, ACallbackMayResetTheAdapterWhileItRuns)
{
    Adapter adapter;
    EventObjects objects;
    auto token = std::make_shared<int>(0);
    int calls = 0;
    // The token is captured by value, so its use count shows whether the closure is alive: 2 while
    // the adapter holds a single copy, 1 once it is gone. The counter is captured by reference,
    // and is reached through the closure too, so the lines after the reset depend on the closure
    // outliving its own removal until the call returns.
    adapter.setOnCentralManagerDidUpdateState([&adapter, &calls, token](CentralManager&) {
        adapter.resetBlocks();
        // The closure and what it holds are still alive here.
        calls += *token + 1;
    });

    adapter.centralManagerDidUpdateState(objects.central);
    // The callback cleared itself during the first event, so this one finds none and the counter
    // stays at 0 + 1 = 1.
    adapter.centralManagerDidUpdateState(objects.central);

    EXPECT_EQ(calls, 1);
    EXPECT_EQ(token.use_count(), 1) << "the cleared closure is released";
}

TEST(TBCBCentralManagerDelegateTest, DestroyingTheAdapterReleasesItsClosures)
{
    auto token = std::make_shared<int>(0);
    {
        // The inner scope ends the adapter's life before the last check, while the token lives on
        // outside it.
        Adapter adapter;
        adapter.setOnCentralManagerDidDiscoverPeripheral([token](auto&&...) {});
        adapter.setOnCentralManagerDidUpdateState([token](CentralManager&) {});
        // One owner is the local variable and two are the closures. An exact 3 also shows that
        // setting a callback leaves no extra copy behind.
        EXPECT_EQ(token.use_count(), 3);
    }
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
