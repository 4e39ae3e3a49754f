/*
 * Checks a bounded message queue that gives up its oldest entries when a push finds it full, and
 * whose drop count is cleared by reading it.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "mqtt/OutboundQueue.h"

using platform::MqttMessage;
using platform::OutboundQueue;

namespace {

std::vector<std::string> drain(OutboundQueue& queue)
{
    std::vector<std::string> topics;
    while (auto message = queue.pop()) {
        topics.push_back(message->topic);
    }
    return topics;
}

}  // namespace

TEST(OutboundQueue, KeepsTheNewestWhenFullAndCountsWhatItDroppedOnce)
{
    OutboundQueue queue(3);
    // Five pushes meet three places: "d" pushes out "a" and "e" pushes out "b", so two are counted
    // as dropped.
    for (const char* topic : {"a", "b", "c", "d", "e"}) {
        queue.push(MqttMessage{topic, "", false});
    }
    EXPECT_EQ(queue.size(), 3U);
    EXPECT_EQ(queue.takeDropped(), 2U);
    EXPECT_EQ(queue.takeDropped(), 0U) << "counted once";
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"c", "d", "e"})) << "oldest first, the oldest gone";
    EXPECT_FALSE(queue.pop().has_value());
}

TEST(OutboundQueue, WithoutRoomDropsEverything)
{
    OutboundQueue queue(0);
    queue.push(MqttMessage{"a", "", true});
    EXPECT_EQ(queue.size(), 0U);
    EXPECT_EQ(queue.takeDropped(), 1U);
}
