#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/Value.h"

// Whether the process that owns the scanner's bus name is a beacon-scanner:
// one that serves the scanner's status object. Each owner (a unique name,
// new with every connection) is asked once; every later question about the
// same owner is answered from that, so that checking each message costs no
// bus call.
class ScannerIdentity {
public:
    // The status properties of the object served by owner; none when it
    // serves none.
    using ReadStatus = std::function<std::optional<platform::Dictionary>(const std::string& owner)>;

    explicit ScannerIdentity(ReadStatus read) : read_(std::move(read)) {}

    // The owner's status as it answered when first asked; none for an owner
    // that is no scanner, and for no owner (empty).
    const std::optional<platform::Dictionary>& status(const std::string& owner);
    bool isScanner(const std::string& owner) { return status(owner).has_value(); }

private:
    ReadStatus read_;
    std::optional<std::string> asked_;
    std::optional<platform::Dictionary> status_;
};
