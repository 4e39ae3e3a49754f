#pragma once

#include <cstdint>
#include <string>

#include "core/Uuid.h"
#include "core/Value.h"

namespace platform {

// GATT objects and errors that the peripheral-side events carry. The scanner
// never connects, so these only give the event adapters their full shape.
struct Service {
    Uuid uuid;
    bool isPrimary = true;
};

struct Characteristic {
    Uuid uuid;
    Bytes value;
};

struct Descriptor {
    Uuid uuid;
    Bytes value;
};

struct Error {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
};

}  // namespace platform
