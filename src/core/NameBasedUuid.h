#pragma once

#include <string_view>

#include "core/Uuid.h"

namespace platform {

// Name-based UUIDs (version 5, SHA-1): the same namespace and name always give
// the same UUID, so an identifier derived from stable names survives restarts.
class NameBasedUuid {
public:
    static Uuid derive(const Uuid& nameSpace, std::string_view name);
};

}  // namespace platform
