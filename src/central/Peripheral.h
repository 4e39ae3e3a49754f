#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/Uuid.h"

namespace platform {

class PeripheralDelegate;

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

    std::weak_ptr<PeripheralDelegate> delegate() const { return delegate_; }
    void setDelegate(std::weak_ptr<PeripheralDelegate> delegate) { delegate_ = std::move(delegate); }

private:
    Uuid identifier_;
    std::optional<std::string> name_;
    std::weak_ptr<PeripheralDelegate> delegate_;
};

}  // namespace platform
