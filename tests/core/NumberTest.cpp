/*
 * Checks Number's decimal text, its comparison by value across the kinds it can be made from, and
 * its conversion to int.
 */
#include "core/Number.h"

#include <limits>

#include <gtest/gtest.h>

using platform::Number;

TEST(NumberTest, DescriptionIsDecimal)
{
    EXPECT_EQ(Number::numberWithUnsignedShort(65535).description(), "65535");
    EXPECT_EQ(Number::numberWithShort(-128).description(), "-128");
    EXPECT_EQ(Number::numberWithDouble(-59.0).description(), "-59");
    EXPECT_EQ(Number::numberWithDouble(-59.5).description(), "-59.5");
}

TEST(NumberTest, ComparesByValueAcrossKinds)
{
    EXPECT_EQ(Number::numberWithUnsignedShort(258), Number::numberWithLongLong(258));
    EXPECT_EQ(Number::numberWithUnsignedShort(258), Number::numberWithDouble(258.0));
    // Converting -1 to unsigned 64 bits gives exactly this maximum, so a plain cast would wrongly
    // call them equal.
    EXPECT_FALSE(Number::numberWithUnsignedLongLong(std::numeric_limits<std::uint64_t>::max()) ==
                 Number::numberWithLongLong(-1));
    EXPECT_LT(Number::numberWithLongLong(-1).compare(Number::numberWithUnsignedShort(0)), 0);
    EXPECT_EQ(Number::numberWithShort(-59).intValue(), -59);
    // The fraction is cut towards zero; rounding would give -60.
    EXPECT_EQ(Number::numberWithDouble(-59.9).intValue(), -59);
}
