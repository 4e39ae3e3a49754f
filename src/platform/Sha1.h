#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace platform {

// SHA-1 message digest. Used only to derive stable name-based identifiers,
// not for anything that needs collision resistance.
class Sha1 {
public:
    using Digest = std::array<std::uint8_t, 20>;

    static Digest digest(std::span<const std::uint8_t> data);

    void update(std::span<const std::uint8_t> data);
    Digest finish();

private:
    void processBlock();

    std::array<std::uint32_t, 5> h_{0x67452301U, 0xEFCDAB89U, 0x98BADCFEU, 0x10325476U, 0xC3D2E1F0U};
    std::array<std::uint8_t, 64> block_{};
    std::size_t blockUsed_ = 0;
    std::uint64_t totalBytes_ = 0;
};

}  // namespace platform
