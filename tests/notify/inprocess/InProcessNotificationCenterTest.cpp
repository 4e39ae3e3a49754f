/*
 * Tests a notification center whose posts are queued on the main loop and reach observers only
 * when that loop is drained. One plain callback is registered under the addresses of two tokens
 * and appends what it receives to a static list, which is emptied before each test. A test
 * therefore observes, posts, drains the loop of the virtual time and then reads the list.
 */
#include "notify/inprocess/InProcessNotificationCenter.h"

#include <gtest/gtest.h>

#include "support/VirtualTime.h"

using platform::Dictionary;
using platform::InProcessNotificationCenter;
using platform::NotificationCenter;
using platform::NotificationSuspensionBehavior;

namespace {

// The two pointers are only compared as identities. The name, object and dictionary are copies,
// since the references passed to the callback need not outlive the call.
struct Delivery {
    NotificationCenter* center;
    const void* observer;
    std::string name;
    std::optional<std::string> object;
    std::optional<Dictionary> userInfo;
};

// Callbacks are plain functions, so they report to a list the fixture resets.
std::vector<Delivery>& deliveries()
{
    static std::vector<Delivery> list;
    return list;
}

void record(NotificationCenter* center, const void* observer, const std::string& name,
            const std::optional<std::string>& object, const std::optional<Dictionary>& userInfo)
{
    deliveries().push_back({center, observer, name, object, userInfo});
}

// Only the addresses of these two matter, as observer identities; their values are not read.
const int tokenA = 1;
const int tokenB = 2;

class InProcessNotificationCenterTest : public ::testing::Test {
protected:
    // The list is static and outlives the fixture, so without this a test would see deliveries of
    // the one before it.
    void SetUp() override { deliveries().clear(); }

    void observe(const void* token, const std::string& name, std::optional<std::string> object = std::nullopt)
    {
        center->addObserver(token, &record, name, object, NotificationSuspensionBehavior::DeliverImmediately);
    }

    // The center is given no loop, yet its deliveries come out of this object's loop. Being
    // declared first, it exists before the center is built and is destroyed after it.
    VirtualTime time;
    std::shared_ptr<InProcessNotificationCenter> center = std::make_shared<InProcessNotificationCenter>();
};

TEST_F(InProcessNotificationCenterTest, DeliversThroughTheMainLoopToObserversOfTheName)
{
    observe(&tokenA, "one");
    observe(&tokenB, "two");
    const Dictionary userInfo{{"one", "text"}};

    center->postNotification("one", std::nullopt, userInfo, true);
    EXPECT_TRUE(deliveries().empty()) << "a post must not call back from inside postNotification";

    time.loop().drainPosted();
    ASSERT_EQ(deliveries().size(), 1U);
    const auto& delivery = deliveries().front();
    EXPECT_EQ(delivery.center, center.get());
    EXPECT_EQ(delivery.observer, &tokenA);
    EXPECT_EQ(delivery.name, "one");
    EXPECT_EQ(delivery.object, std::nullopt);
    EXPECT_EQ(delivery.userInfo, userInfo);
}

TEST_F(InProcessNotificationCenterTest, ObserverWithAnObjectHearsOnlyPostsOfThatObject)
{
    observe(&tokenA, "one", "mine");
    // A post without an object does not count as a match for "mine", so only the third post gets
    // through.
    center->postNotification("one", std::nullopt, std::nullopt, true);
    center->postNotification("one", "other", std::nullopt, true);
    center->postNotification("one", "mine", std::nullopt, true);
    time.loop().drainPosted();

    ASSERT_EQ(deliveries().size(), 1U);
    EXPECT_EQ(deliveries().front().object, "mine");
}

TEST_F(InProcessNotificationCenterTest, RemoveEveryObserverRemovesAllOfTheTokenAndDropsQueuedDeliveries)
{
    observe(&tokenA, "one");
    observe(&tokenA, "two");
    observe(&tokenB, "one");
    // This queues "one" for both tokens. Removing tokenA must cancel its share although the post
    // came first, and the later "two" finds no observer, which leaves the single delivery to
    // tokenB.
    center->postNotification("one", std::nullopt, std::nullopt, true);

    center->removeEveryObserver(&tokenA);
    center->postNotification("two", std::nullopt, std::nullopt, true);
    time.loop().drainPosted();

    ASSERT_EQ(deliveries().size(), 1U);
    EXPECT_EQ(deliveries().front().observer, &tokenB);
    EXPECT_EQ(center->observerCount("one"), 1U);
    EXPECT_EQ(center->observerCount("two"), 0U);
}

TEST_F(InProcessNotificationCenterTest, ReRegisteringTheSameTokenDoesNotReviveAnEarlierQueuedDelivery)
{
    observe(&tokenA, "one");
    // Queued for the first registration. If queued deliveries were matched by token alone, the
    // second registration would receive both n=1 and n=2.
    center->postNotification("one", std::nullopt, Dictionary{{"n", 1}}, true);
    center->removeEveryObserver(&tokenA);
    observe(&tokenA, "one");
    center->postNotification("one", std::nullopt, Dictionary{{"n", 2}}, true);
    time.loop().drainPosted();

    ASSERT_EQ(deliveries().size(), 1U);
    EXPECT_EQ(deliveries().front().userInfo, (Dictionary{{"n", 2}}));
}

TEST_F(InProcessNotificationCenterTest, RecordsEveryPostWithItsTimeEvenWithoutObservers)
{
    time.runUntil(2.5);
    center->postNotification("one", std::nullopt, Dictionary{}, true);
    center->postNotification("two", "object", std::nullopt, false);

    const auto posts = center->posts();
    ASSERT_EQ(posts.size(), 2U);
    EXPECT_EQ(posts[0].name, "one");
    EXPECT_EQ(posts[0].userInfo, Dictionary{});
    EXPECT_TRUE(posts[0].deliverImmediately);
    // The virtual clock has not moved since the post, so the recorded time must equal the current
    // one.
    EXPECT_DOUBLE_EQ(platform::Seconds(posts[0].time - time.clock().now()).count(), 0.0);
    EXPECT_EQ(posts[1].object, "object");
    EXPECT_FALSE(posts[1].deliverImmediately);
    EXPECT_EQ(center->postsNamed("two").size(), 1U);

    center->clearPosts();
    EXPECT_TRUE(center->posts().empty());
}

TEST_F(InProcessNotificationCenterTest, DeliveryQueuedForADestroyedCenterIsDropped)
{
    observe(&tokenA, "one");
    center->postNotification("one", std::nullopt, std::nullopt, true);
    // Gives up the fixture's reference while a delivery is still queued; the drain then has to
    // skip it instead of calling back with a center that is gone.
    center.reset();
    time.loop().drainPosted();

    EXPECT_TRUE(deliveries().empty());
}

}  // namespace
