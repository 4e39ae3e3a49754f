/*
 * Checks that the adapter hands each peripheral event to the one callback set for it, with the
 * event's own objects in order. As in the central manager's test, a table holds for each event its
 * name, a function that sets its callback and a function that fires it and returns the expected
 * arguments. Two tests run the whole table, one with the callbacks in place and one after a reset.
 * The other two use a single callback to check replacement and the release of captured state.
 */
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CallRecorder.h"
#include "ble/TBCBPeripheralDelegate.h"

using Adapter = TBCBPeripheralDelegate;

namespace {

// The objects the events carry.
struct EventObjects {
    // A peripheral without a name; the events carry the object itself, so its name plays no part
    // in the checks.
    std::shared_ptr<platform::Peripheral> peripheral =
        std::make_shared<platform::Peripheral>(platform::Uuid{}, std::nullopt);
    std::shared_ptr<platform::Service> service = std::make_shared<platform::Service>();
    // Holds the service declared above it, which must stay first because members are initialised
    // in declaration order.
    platform::ServiceList services{service};
    std::shared_ptr<platform::Characteristic> characteristic = std::make_shared<platform::Characteristic>();
    std::shared_ptr<platform::Descriptor> descriptor = std::make_shared<platform::Descriptor>();
    std::optional<platform::Error> error = platform::Error{"domain", 3, "failed"};
    // The empty counterpart of error, for the rows that report success.
    std::optional<platform::Error> noError;
};

using Row = AdapterEvent<Adapter, EventObjects>;

// Returns a table built once, on the first call. Twelve rows cover the events, and those that
// carry an error alternate between the filled and the empty one, so both kinds pass through the
// adapter. The unnamed namespace keeps this function and its types private to the file, which lets
// the central manager's test use the same names.
const std::vector<Row>& rows()
{
    static const std::vector<Row> table{
        {"onPeripheralDidUpdateName",
         [](Adapter& a, Calls& c) { a.setOnPeripheralDidUpdateName(recorder(c, "onPeripheralDidUpdateName")); },
         [](Adapter& a, EventObjects& o) {
             a.peripheralDidUpdateName(o.peripheral);
             // Lists what was passed, in the order it was passed; the two lines of each row have
             // to be changed together.
             return addresses(o.peripheral);
         }},
        {"onPeripheralDidModifyServices",
         [](Adapter& a, Calls& c) { a.setOnPeripheralDidModifyServices(recorder(c, "onPeripheralDidModifyServices")); },
         [](Adapter& a, EventObjects& o) {
             // Passes the list and not the single service, since this event reports several
             // services at once.
             a.peripheralDidModifyServices(o.peripheral, o.services);
             return addresses(o.peripheral, o.services);
         }},
        {"onPeripheralDidUpdateRSSI",
         [](Adapter& a, Calls& c) { a.setOnPeripheralDidUpdateRSSI(recorder(c, "onPeripheralDidUpdateRSSI")); },
         [](Adapter& a, EventObjects& o) {
             a.peripheralDidUpdateRSSI(o.peripheral, o.error);
             return addresses(o.peripheral, o.error);
         }},
        {"onPeripheralDidDiscoverServices",
         [](Adapter& a, Calls& c) {
             a.setOnPeripheralDidDiscoverServices(recorder(c, "onPeripheralDidDiscoverServices"));
         },
         [](Adapter& a, EventObjects& o) {
             // With an empty error the callback still has to receive an argument in that place, so
             // the expected list names it too.
             a.peripheralDidDiscoverServices(o.peripheral, o.noError);
             return addresses(o.peripheral, o.noError);
         }},
        {"onPeripheralDidDiscoverIncludedServicesForService",
         [](Adapter& a, Calls& c) {
             a.setOnPeripheralDidDiscoverIncludedServicesForService(
                 recorder(c, "onPeripheralDidDiscoverIncludedServicesForService"));
         },
         [](Adapter& a, EventObjects& o) {
             // Takes the same objects as the characteristics event below, apart from the error:
             // filled here, empty there. Swapped callbacks would show in the arguments as well as
             // in the name.
             a.peripheralDidDiscoverIncludedServicesForService(o.peripheral, o.service, o.error);
             return addresses(o.peripheral, o.service, o.error);
         }},
        {"onPeripheralDidDiscoverCharacteristicsForService",
         [](Adapter& a, Calls& c) {
             a.setOnPeripheralDidDiscoverCharacteristicsForService(
                 recorder(c, "onPeripheralDidDiscoverCharacteristicsForService"));
         },
         [](Adapter& a, EventObjects& o) {
             a.peripheralDidDiscoverCharacteristicsForService(o.peripheral, o.service, o.noError);
             return addresses(o.peripheral, o.service, o.noError);
         }},
        {"onPeripheralDidUpdateValueForCharacteristic",
         [](Adapter& a, Calls& c) {
             a.setOnPeripheralDidUpdateValueForCharacteristic(
                 recorder(c, "onPeripheralDidUpdateValueForCharacteristic"));
         },
         [](Adapter& a, EventObjects& o) {
             // The four characteristic events take the same kinds of arguments, so a callback
             // wired to the wrong one could still compile. The filled error sets this row apart
             // from the write row that follows.
             a.peripheralDidUpdateValueForCharacteristic(o.peripheral, o.characteristic, o.error);
             return addresses(o.peripheral, o.characteristic, o.error);
         }},
        {"onPeripheralDidWriteValueForCharacteristic",
         [](Adapter& a, Calls& c) {
             a.setOnPeripheralDidWriteValueForCharacteristic(recorder(c, "onPeripheralDidWriteValueForCharacteristic"));
         },
         [](Adapter& a, EventObjects& o) {
             a.peripheralDidWriteValueForCharacteristic(o.peripheral, o.characteristic, o.noError);
             return addresses(o.peripheral, o.characteristic, o.noError);
         }},
        {"onPeripheralDidUpdateNotificationStateForCharacteristic",
         [](Adapter& a, Calls& c) {
             a.setOnPeripheralDidUpdateNotificationStateForCharacteristic(
                 recorder(c, "onPeripheralDidUpdateNotificationStateForCharacteristic"));
         },
         [](Adapter& a, EventObjects& o) {
             // Its arguments are identical to those of the value update for a characteristic, so
             // the name given to the recorder is what separates the two.
             a.peripheralDidUpdateNotificationStateForCharacteristic(o.peripheral, o.characteristic, o.error);
             return addresses(o.peripheral, o.characteristic, o.error);
         }},
        {"onPeripheralDidDiscoverDescriptorsForCharacteristic",
         [](Adapter& a, Calls& c) {
             a.setOnPeripheralDidDiscoverDescriptorsForCharacteristic(
                 recorder(c, "onPeripheralDidDiscoverDescriptorsForCharacteristic"));
         },
         [](Adapter& a, EventObjects& o) {
             // Reports on a characteristic, so it passes that and no descriptor, although
             // descriptors are what was discovered.
             a.peripheralDidDiscoverDescriptorsForCharacteristic(o.peripheral, o.characteristic, o.noError);
             return addresses(o.peripheral, o.characteristic, o.noError);
         }},
        {"onPeripheralDidUpdateValueForDescriptor",
         [](Adapter& a, Calls& c) {
             a.setOnPeripheralDidUpdateValueForDescriptor(recorder(c, "onPeripheralDidUpdateValueForDescriptor"));
         },
         [](Adapter& a, EventObjects& o) {
             // From here on the descriptor takes the characteristic's place as the second
             // argument.
             a.peripheralDidUpdateValueForDescriptor(o.peripheral, o.descriptor, o.error);
             return addresses(o.peripheral, o.descriptor, o.error);
         }},
        {"onPeripheralDidWriteValueForDescriptor",
         [](Adapter& a, Calls& c) {
             a.setOnPeripheralDidWriteValueForDescriptor(recorder(c, "onPeripheralDidWriteValueForDescriptor"));
         },
         [](Adapter& a, EventObjects& o) {
             a.peripheralDidWriteValueForDescriptor(o.peripheral, o.descriptor, o.noError);
             return addresses(o.peripheral, o.descriptor, o.noError);
         }},
    };
    return table;
}

TEST(TBCBPeripheralDelegateTest, EachEventReachesOnlyItsOwnCallbackWithTheEventsObjectsInOrder)
{
    // The helper gets the whole table, so a row added above is covered without a change here.
    expectEachEventReachesOnlyItsOwnCallback(rows());
}

TEST(TBCBPeripheralDelegateTest, ResetBlocksDropsEveryEvent)
{
    Adapter adapter;
    EventObjects objects;
    Calls calls;
    // All callbacks are set before the reset. Without this step the list would stay empty whatever
    // the reset did, and the test would prove nothing.
    setAll(rows(), adapter, calls);
    adapter.resetBlocks();
    fireAll(rows(), adapter, objects);
    EXPECT_TRUE(calls.empty());
}

TEST(TBCBPeripheralDelegateTest, SettingACallbackAgainReplacesIt)
{
    Adapter adapter;
    EventObjects objects;
    Calls calls;
    adapter.setOnPeripheralDidUpdateName(recorder(calls, "first"));
    // Set without a removal in between: the second callback has to take the first one's place and
    // not run next to it.
    adapter.setOnPeripheralDidUpdateName(recorder(calls, "second"));
    adapter.peripheralDidUpdateName(objects.peripheral);

    // One event was fired, so exactly one record is expected. An adapter that kept both callbacks
    // would give two, and one that ignored the second would record "first".
    EXPECT_EQ(calls, (Calls{{"second", addresses(objects.peripheral)}}));
}

TEST(TBCBPeripheralDelegateTest, DestroyingTheAdapterReleasesItsClosures)
{
    auto token = std::make_shared<int>(0);
    {
        Adapter adapter;
        // The generic parameter pack accepts whatever the event passes, so the closure need not
        // spell out the signature. It is never called; it only has to hold the token.
        adapter.setOnPeripheralDidWriteValueForDescriptor([token](auto&&...) {});
        // The local variable and the stored closure make two owners, which proves that the adapter
        // really holds the closure before it is destroyed.
        EXPECT_EQ(token.use_count(), 2);
    }
    // The adapter went out of scope at the brace above. A count still at 2 would mean that its
    // closure had outlived it, along with whatever a real callback captures.
    EXPECT_EQ(token.use_count(), 1);
}

}  // namespace
