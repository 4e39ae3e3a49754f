/*
 * Derives a version 5 UUID from the SHA-1 of the namespace bytes followed by the name, so equal
 * inputs give equal identifiers.
 */
#include "platform/NameBasedUuid.h"

#include <algorithm>
#include <vector>

#include "platform/Sha1.h"

namespace platform {

Uuid NameBasedUuid::derive(const Uuid& nameSpace, std::string_view name)
{
    std::vector<std::uint8_t> input(nameSpace.bytes().begin(), nameSpace.bytes().end());
    input.insert(input.end(), name.begin(), name.end());
    const Sha1::Digest digest = Sha1::digest(input);

    Uuid::Bytes bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    // The high nibble becomes the version: 0xA7 turns into 0x57.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x50U);
    // The top two bits become 10, the variant: 0xFF turns into 0xBF.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
    return Uuid(bytes);
}

}  // namespace platform
