/*
 * Computes SHA-1 over data fed in pieces of any size. update collects bytes into a 64-byte block
 * and has processBlock fold each full one into h_; finish pads through update, appends the length
 * and writes h_ out. Nothing is reset afterwards, so finish must be the last call on an object.
 */
#include "platform/Sha1.h"

#include <bit>

namespace platform {

namespace {

std::uint32_t roundFunction(int round, std::uint32_t b, std::uint32_t c, std::uint32_t d)
{
    if (round < 20) {
        // Each bit of b picks the bit of c or of d.
        return (b & c) | (~b & d);
    }
    if (round < 40 || round >= 60) {
        return b ^ c ^ d;
    }
    // The majority of the three bits.
    return (b & c) | (b & d) | (c & d);
}

std::uint32_t roundConstant(int round)
{
    static constexpr std::array<std::uint32_t, 4> k{0x5A827999U, 0x6ED9EBA1U, 0x8F1BBCDCU, 0xCA62C1D6U};
    return k[static_cast<std::size_t>(round / 20)];
}

}  // namespace

Sha1::Digest Sha1::digest(std::span<const std::uint8_t> data)
{
    Sha1 sha;
    sha.update(data);
    return sha.finish();
}

void Sha1::update(std::span<const std::uint8_t> data)
{
    for (const std::uint8_t byte : data) {
        block_[blockUsed_++] = byte;
        if (blockUsed_ == block_.size()) {
            processBlock();
        }
    }
    totalBytes_ += data.size();
}

Sha1::Digest Sha1::finish()
{
    // Taken before the padding, which update counts into totalBytes_ too.
    const std::uint64_t bitLength = totalBytes_ * 8U;
    const std::array<std::uint8_t, 1> marker{0x80};
    update(marker);
    const std::array<std::uint8_t, 1> zero{0x00};
    // Leaves 8 bytes for the length. After 3 bytes and the marker 52 zeros follow; after 60 bytes,
    // 3 zeros complete the block and 56 more start another.
    while (blockUsed_ != 56) {
        update(zero);
    }
    std::array<std::uint8_t, 8> length{};
    for (std::size_t i = 0; i < length.size(); ++i) {
        length[i] = static_cast<std::uint8_t>(bitLength >> (56 - 8 * i));
    }
    // Fills the block exactly, which runs the last processBlock.
    update(length);

    Digest out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        // Big-endian: byte 5 is h_[1] shifted right by 16.
        out[i] = static_cast<std::uint8_t>(h_[i / 4] >> (24 - 8 * (i % 4)));
    }
    return out;
}

void Sha1::processBlock()
{
    std::array<std::uint32_t, 80> w{};
    for (std::size_t i = 0; i < 16; ++i) {
        w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 | static_cast<std::uint32_t>(block_[4 * i + 1]) << 16 |
               static_cast<std::uint32_t>(block_[4 * i + 2]) << 8 | block_[4 * i + 3];
    }
    for (std::size_t i = 16; i < w.size(); ++i) {
        w[i] = std::rotl(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    }
    // Works on copies, as the old h_ is added to the result below.
    auto [a, b, c, d, e] = h_;
    for (int round = 0; round < 80; ++round) {
        const std::uint32_t t =
            std::rotl(a, 5) + roundFunction(round, b, c, d) + e + roundConstant(round) + w[static_cast<std::size_t>(round)];
        e = d;
        d = c;
        c = std::rotl(b, 30);
        b = a;
        a = t;
    }
    h_[0] += a;
    h_[1] += b;
    h_[2] += c;
    h_[3] += d;
    h_[4] += e;
    blockUsed_ = 0;
}

}  // namespace platform
