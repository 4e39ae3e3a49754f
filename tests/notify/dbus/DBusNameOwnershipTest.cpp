#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "notify/dbus/DBusNameOwnership.h"
#include "support/LogCapture.h"
#include "support/VirtualTime.h"

namespace {

using platform::DBusNameOwnership;

// While the center has no usable connection, every operation answers at once
// from what it knows, and only an explicit request says why it failed.
TEST(DBusNameOwnership, WithoutAConnectionEveryOperationAnswersAtOnce)
{
    LogCapture log;
    VirtualTime time;
    auto names = std::make_shared<DBusNameOwnership>(time.loop(), [] { return nullptr; });
    const std::string name = "local.BeaconScanner";

    std::vector<bool> owners;
    const auto watch = names->watchName(name, [&owners](bool hasOwner) { owners.push_back(hasOwner); });
    EXPECT_EQ(owners, std::vector<bool>{false});
    EXPECT_TRUE(watch.active()) << "kept for the connection to come";

    std::size_t connections = 0;
    const auto handler = names->addConnectionHandler([&connections](sdbus::IConnection*) { ++connections; });
    EXPECT_EQ(connections, 0U) << "told only of a connection that is open";
    EXPECT_TRUE(handler.active());

    bool toldOwnedByAnother = false;
    EXPECT_EQ(names->ownName(name, "this process exits", [&toldOwnedByAnother] { toldOwnedByAnother = true; }),
              DBusNameOwnership::NameRequest::Failed);
    EXPECT_EQ(names->ownerProcessId(name), std::nullopt);
    EXPECT_TRUE(log.lines().empty());

    EXPECT_EQ(names->requestName(name), DBusNameOwnership::NameRequest::Failed);
    EXPECT_EQ(log.lines(), std::vector<std::string>{
                               "[IPC] distributed center: cannot own \"local.BeaconScanner\": not connected to the "
                               "session bus"});
    EXPECT_FALSE(toldOwnedByAnother);
}

// Each handler is told of a closing connection in turn, and one may end its
// own registration when told: the others are told all the same, and it is
// told no more.
TEST(DBusNameOwnership, AConnectionHandlerMayEndItsOwnRegistration)
{
    VirtualTime time;
    auto names = std::make_shared<DBusNameOwnership>(time.loop(), [] { return nullptr; });
    std::vector<std::string> told;
    std::vector<platform::Registration> handlers;
    for (const char* handler : {"first", "second", "third"}) {
        handlers.push_back(names->addConnectionHandler([&told, &handlers, handler](sdbus::IConnection*) {
            told.emplace_back(handler);
            if (std::string(handler) == "second") {
                handlers[1].cancel();
            }
        }));
    }

    names->connectionClosing();
    names->connectionClosing();

    EXPECT_EQ(told, (std::vector<std::string>{"first", "second", "third", "first", "third"}));
}

// A name stands in a match rule between single quotes, so what could close
// the quote or end the clause is no name.
TEST(DBusNameOwnership, APlainBusNameHasNothingThatCouldBreakOutOfARule)
{
    const struct {
        std::string name;
        bool plain;
    } cases[] = {
        {"local.BeaconScanner", true}, {":1.42", true},        {"", false},
        {"it's", false},               {R"(back\slash)", false}, {"a,b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DBusNameOwnership::isPlainBusName(c.name), c.plain) << c.name;
    }
}

}  // namespace
