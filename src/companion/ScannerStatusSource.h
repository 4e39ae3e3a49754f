#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "core/Registration.h"
#include "core/Value.h"

// Asks the owner of the scanner's bus name how it is, through the status
// object a beacon-scanner serves; tests give fixed answers.
struct ScannerStatusSource {
    using ChangeHandler = std::function<void(const platform::Dictionary& changed)>;

    // Every status property; none when the owner does not answer (a process
    // that holds the name but is no scanner) or there is no owner.
    std::function<std::optional<platform::Dictionary>()> read;
    // Calls the handler on the main loop with the changed properties each
    // time the owner announces a change, until the registration ends.
    std::function<platform::Registration(ChangeHandler handler)> watch;
    // The process id of the name's owner, from the bus daemon.
    std::function<std::optional<std::uint32_t>()> ownerPid;
};
