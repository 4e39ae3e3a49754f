#pragma once

#include <optional>
#include <string>
#include <utility>

#include "core/Uuid.h"

namespace platform {

// A remote Bluetooth LE device as the central reports it. Shared by reference
// between the central and whoever receives its events.
class Peripheral {
public:
    Peripheral(Uuid identifier, std::optional<std::string> name)
        : identifier_(identifier), name_(std::move(name))
    {
    }

    const Uuid& identifier() const { return identifier_; }
    const std::optional<std::string>& name() const { return name_; }
    void setName(std::optional<std::string> name) { name_ = std::move(name); }

private:
    Uuid identifier_;
    std::optional<std::string> name_;
};

}  // namespace platform
