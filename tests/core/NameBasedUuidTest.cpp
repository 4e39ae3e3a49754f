/*
 * Checks that NameBasedUuid derives version-5 UUIDs: a known result, the version and variant bits,
 * and that equal inputs agree while different names differ.
 */
#include "core/NameBasedUuid.h"

#include <gtest/gtest.h>

using platform::NameBasedUuid;
using platform::Uuid;

// The DNS namespace example of the version-5 scheme.
TEST(NameBasedUuidTest, DerivesVersionFiveUuids)
{
    const Uuid dns = *Uuid::fromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const Uuid uuid = NameBasedUuid::derive(dns, "www.example.com");
    EXPECT_EQ(uuid.UUIDString(), "2ED6657D-E927-568B-95E1-2665A8AEA6A2");
    // Byte 6 is 0x56, whose high half is the version; byte 8 is 0x95, whose top two bits, 10, mark
    // the variant.
    EXPECT_EQ(uuid.bytes()[6] >> 4, 5);
    EXPECT_EQ(uuid.bytes()[8] & 0xC0, 0x80);
}

TEST(NameBasedUuidTest, SameNameSameUuidOtherNameOtherUuid)
{
    const Uuid ns = *Uuid::fromString("EC74502A-F33B-481D-AAD2-6BE82F083DD8");
    EXPECT_EQ(NameBasedUuid::derive(ns, "00:01:02:03:04:05/AA:BB:CC:DD:EE:FF"),
              NameBasedUuid::derive(ns, "00:01:02:03:04:05/AA:BB:CC:DD:EE:FF"));
    EXPECT_NE(NameBasedUuid::derive(ns, "00:01:02:03:04:05/AA:BB:CC:DD:EE:FF"),
              NameBasedUuid::derive(ns, "00:01:02:03:04:06/AA:BB:CC:DD:EE:FF"));
}
