/*
 * Checks that UUID text is parsed in either case, printed in upper case and refused when
 * malformed.
 */
#include "core/Uuid.h"

#include <gtest/gtest.h>

using platform::Uuid;

TEST(UuidTest, ParsesEitherCaseAndPrintsUpperCase)
{
    const auto upper = Uuid::fromString("E2C56DB5-DFFB-48D2-B060-D0F5A71096E0");
    const auto lower = Uuid::fromString("e2c56db5-dffb-48d2-b060-d0f5a71096e0");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->UUIDString(), "E2C56DB5-DFFB-48D2-B060-D0F5A71096E0");
    EXPECT_EQ(upper->bytes()[0], 0xE2);
    EXPECT_EQ(upper->bytes()[15], 0xE0);
}

TEST(UuidTest, RejectsMalformedText)
{
    // Length alone is not enough: the last four texts have the right 36 characters but a misplaced
    // hyphen, a G, or braces where digits belong.
    for (const char* text : {"", "E2C56DB5-DFFB-48D2-B060-D0F5A71096E", "E2C56DB5-DFFB-48D2-B060-D0F5A71096E00",
                             "E2C56DB5DFFB-48D2-B060-D0F5A71096E0-", "E2C56DB5-DFFB-48D2-B060-D0F5A71096G0",
                             "E2C56DB-5DFFB-48D2-B060-D0F5A71096E0", "{2C56DB5-DFFB-48D2-B060-D0F5A71096E}"}) {
        EXPECT_FALSE(Uuid::fromString(text).has_value()) << text;
    }
}
