#include <gtest/gtest.h>

#include <string>

#include "notify/dbus/DBusNotificationCenter.h"

namespace {

using platform::DBusNotificationCenter;

const std::string kBase = "type='signal',interface='local.DistributedNotifications',member='Notification'";

// The rule is read twice: by the bus daemon, which decides what is delivered,
// and by the bus library, which dispatches it here. A name clause must mean
// the same name to both, or be left out (the center then filters by name); a
// name must never add or change another part of the rule.
TEST(DBusNotificationCenterMatchRule, NameClauseMeansTheSameNameToBusAndLibrary)
{
    const struct {
        std::string name;
        std::string rule;
    } cases[] = {
        {"Vima.app.ipc.beacon.func.from.client", kBase + ",arg0='Vima.app.ipc.beacon.func.from.client'"},
        {"", kBase + ",arg0=''"},
        {"a,b c", kBase + ",arg0='a,b c'"},
        {"it's", kBase + R"(,arg0=it\'s)"},
        {"'quoted'", kBase + R"(,arg0=\'quoted\')"},
        {"x',member='Other", kBase},
        {R"(back\slash)", kBase},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DBusNotificationCenter::matchRuleForName(c.name), c.rule) << c.name;
    }
}

// A center that believes one sender asks the bus for that sender's signals
// only; the name clause is as without it.
TEST(DBusNotificationCenterMatchRule, ASenderIsPartOfTheRule)
{
    EXPECT_EQ(DBusNotificationCenter::matchRuleForName("Vima.app.ipc.beacon.func.from.server", "local.BeaconScanner"),
              kBase + ",sender='local.BeaconScanner',arg0='Vima.app.ipc.beacon.func.from.server'");
    EXPECT_EQ(DBusNotificationCenter::matchRuleForName(R"(back\slash)", "local.BeaconScanner"),
              kBase + ",sender='local.BeaconScanner'");
}

}  // namespace
