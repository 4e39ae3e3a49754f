/*
 * Exercises a tracker that remembers which unique bus name owns one followed name, so that a
 * message's sender can be compared with it. The parameterized test starts from a known owner and
 * feeds in one owner-change signal per row; the other asks about senders before and after an owner
 * is set. In both, the empty string stands for "no owner" and must never match a sender.
 */
#include <gtest/gtest.h>

#include <string>

#include "notify/dbus/NameOwnerTracker.h"

namespace {

using platform::NameOwnerTracker;

constexpr const char* kName = "local.BeaconScanner";

// One NameOwnerChanged signal as it reaches the connection, and what the
// tracker makes of it, starting from ":1.7" owning the name.
struct OwnerChangeRow {
    const char* what;
    const char* sender;
    const char* name;
    const char* newOwner;
    // ":1.7" here means the signal was ignored, and "" that the name is now free.
    const char* ownerAfter;
};

class NameOwnerChange : public ::testing::TestWithParam<OwnerChangeRow> {};

TEST_P(NameOwnerChange, IsBelievedOnlyFromTheBusDaemonForTheFollowedName)
{
    const auto& row = GetParam();
    NameOwnerTracker tracker(kName);
    tracker.setOwner(":1.7");

    const bool changed = tracker.ownerChanged(row.sender, row.name, row.newOwner);
    EXPECT_EQ(tracker.owner(), row.ownerAfter) << row.what;
    // Comparing with the starting owner is enough because no row announces ":1.7" as the new
    // owner.
    EXPECT_EQ(changed, tracker.owner() != ":1.7") << row.what;
    // When the owner has left, the stored owner and the argument are both "", yet the answer must
    // be false.
    EXPECT_EQ(tracker.isOwner(row.ownerAfter), std::string(row.ownerAfter) != "") << row.what;
}

INSTANTIATE_TEST_SUITE_P(
    Signals, NameOwnerChange,
    ::testing::Values(OwnerChangeRow{"the owner leaves", "org.freedesktop.DBus", kName, "", ""},
                      OwnerChangeRow{"another takes over", "org.freedesktop.DBus", kName, ":1.9", ":1.9"},
                      OwnerChangeRow{"another name changes", "org.freedesktop.DBus", "other.Name", ":1.9", ":1.7"},
                      OwnerChangeRow{"a connection fakes the daemon's signal", ":1.12", kName, ":1.12", ":1.7"},
                      OwnerChangeRow{"a fake names no owner", ":1.12", kName, "", ":1.7"},
                      OwnerChangeRow{"the owner itself fakes a change", ":1.7", kName, ":1.12", ":1.7"}));

TEST(NameOwnerTracker, TrustsNoSenderWhileTheNameHasNoOwner)
{
    NameOwnerTracker tracker(kName);
    EXPECT_FALSE(tracker.isOwner(""));
    EXPECT_FALSE(tracker.isOwner(":1.7"));
    tracker.setOwner(":1.7");
    EXPECT_TRUE(tracker.isOwner(":1.7"));
    EXPECT_FALSE(tracker.isOwner(":1.70")) << "a whole unique name, not a prefix";
    EXPECT_FALSE(tracker.isOwner(kName)) << "a message's sender is always a unique name";
}

}  // namespace
