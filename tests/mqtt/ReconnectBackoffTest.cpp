/*
 * Pins the delay sequence of a reconnect backoff, which doubles from 1 and is capped at 60,
 * because doubling 32 would already give 64.
 */
#include <vector>

#include <gtest/gtest.h>

#include "mqtt/ReconnectBackoff.h"

using platform::ReconnectBackoff;

TEST(ReconnectBackoff, DoublesFromOneSecondUpToAMinuteAndStartsAgainAfterASuccess)
{
    ReconnectBackoff backoff;
    std::vector<double> delays;
    for (int i = 0; i < 9; ++i) {
        delays.push_back(backoff.nextDelay());
    }
    EXPECT_EQ(delays, (std::vector<double>{1, 2, 4, 8, 16, 32, 60, 60, 60}));
    backoff.reset();
    EXPECT_EQ(backoff.nextDelay(), 1.0);
    EXPECT_EQ(backoff.nextDelay(), 2.0);
}
