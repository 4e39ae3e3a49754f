/*
 * Checks that reconnect delays double from one second, are capped at the given ceiling, and
 * restart after a reset.
 */
#include <vector>

#include <gtest/gtest.h>

#include "core/ReconnectBackoff.h"

using platform::ReconnectBackoff;

TEST(ReconnectBackoff, DoublesFromOneSecondUpToItsCeilingAndStartsAgainAfterASuccess)
{
    const struct {
        double ceiling;
        std::vector<double> delays;
    } cases[] = {
        {60.0, {1, 2, 4, 8, 16, 32, 60, 60, 60}},
        {30.0, {1, 2, 4, 8, 16, 30, 30, 30, 30}},
    };
    for (const auto& c : cases) {
        ReconnectBackoff backoff(c.ceiling);
        std::vector<double> delays;
        for (std::size_t i = 0; i < c.delays.size(); ++i) {
            delays.push_back(backoff.nextDelay());
        }
        // With a ceiling of 60 the step after 32 would be 64, so 60 is returned and then repeated.
        EXPECT_EQ(delays, c.delays) << c.ceiling;
        backoff.reset();
        EXPECT_EQ(backoff.nextDelay(), 1.0);
        EXPECT_EQ(backoff.nextDelay(), 2.0);
    }
}
