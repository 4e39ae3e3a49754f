/*
 * Hands the namespace bytes and the name to libuuid's SHA-1 generator, converting between Uuid's
 * byte array and the library's uuid_t.
 */
#include "core/NameBasedUuid.h"

#include <uuid/uuid.h>

#include <algorithm>
#include <string>

namespace platform {

Uuid NameBasedUuid::derive(const Uuid& nameSpace, std::string_view name)
{
    uuid_t space;
    // The copy below fills a plain C array, so the sizes must agree.
    static_assert(sizeof(space) == std::tuple_size_v<Uuid::Bytes>);
    std::copy(nameSpace.bytes().begin(), nameSpace.bytes().end(), space);
    const std::string text(name);
    uuid_t out;
    uuid_generate_sha1(out, space, text.data(), text.size());
    Uuid::Bytes bytes{};
    std::copy(std::begin(out), std::end(out), bytes.begin());
    return Uuid(bytes);
}

}  // namespace platform
