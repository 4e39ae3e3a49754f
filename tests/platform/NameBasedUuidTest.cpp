/*
 * Checks a SHA-1 implementation against fixed digests and, on top of it, the derivation of
 * version-5 UUIDs from a namespace and a name. Hashing is tried both in one call and in pieces,
 * and the UUIDs are compared as a whole as well as by their version and variant bits.
 */
#include "platform/NameBasedUuid.h"
#include "platform/Sha1.h"

#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

using platform::NameBasedUuid;
using platform::Sha1;
using platform::Uuid;

namespace {

std::string hexDigest(std::string_view text)
{
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    std::string out;
    for (const auto byte : Sha1::digest(bytes)) {
        // Two digits with a leading zero keep the text at 40 characters: the last bytes of the
        // empty message's digest, 7 and 9, must appear as "0709".
        out += fmt::format("{:02x}", byte);
    }
    return out;
}

}  // namespace

// Published test vectors, including messages whose padding spills into a
// second block (56 and 64 bytes).
TEST(Sha1Test, MatchesPublishedDigests)
{
    EXPECT_EQ(hexDigest(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    EXPECT_EQ(hexDigest("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
    EXPECT_EQ(hexDigest("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "84983e441c3bd26ebaae4aa1f95129e5e54670f1");
    EXPECT_EQ(hexDigest(std::string(64, 'a')), "0098ba824b5c16427bd7a1122a5a442a25ec644d");
    // One million bytes are exactly 15625 blocks of 64, which exercises the state carried from
    // block to block.
    EXPECT_EQ(hexDigest(std::string(1000000, 'a')), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1Test, IncrementalUpdatesGiveTheSameDigest)
{
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    const std::vector<std::uint8_t> bytes(text.begin(), text.end());
    Sha1 sha;
    // The text has 71 bytes, so the first 64-byte block is made of these 10 and 54 of the next
    // piece, with 7 left for finish().
    sha.update(std::span(bytes).first(10));
    sha.update(std::span(bytes).subspan(10));
    EXPECT_EQ(sha.finish(), Sha1::digest(bytes));
}

// The DNS namespace example of the version-5 scheme.
TEST(NameBasedUuidTest, DerivesVersionFiveUuids)
{
    const Uuid dns = *Uuid::fromString("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    const Uuid uuid = NameBasedUuid::derive(dns, "www.example.com");
    EXPECT_EQ(uuid.UUIDString(), "2ED6657D-E927-568B-95E1-2665A8AEA6A2");
    // The version is the upper half of byte 6, here 0x56, and the variant the top two bits of byte
    // 8, here 0x95.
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
