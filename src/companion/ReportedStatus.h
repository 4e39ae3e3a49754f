#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/Value.h"
#include "message/JsonValue.h"

// What a running beacon-scanner says about itself in its status object on
// the session bus. A property that is missing or of another type stays
// empty and shows as "?"; the values come from another process and are
// escaped before they are shown.
class ReportedStatus {
public:
    // What to say of a process that holds the scanner's bus name but does
    // not answer as a scanner.
    static std::string squatterText(const std::optional<std::uint32_t>& pid);

    static ReportedStatus fromProperties(const platform::Dictionary& properties);
    // Takes the values of the properties that changed.
    void update(const platform::Dictionary& changed);

    // "unknown", "resetting", "unsupported", "unauthorized", "off" or "on".
    const std::optional<std::string>& bluetoothState() const { return bluetoothState_; }
    const std::optional<std::string>& version() const { return version_; }
    const std::optional<std::int64_t>& beaconCount() const { return beaconCount_; }
    // Seconds since 1970; 0 before the first publication.
    const std::optional<double>& lastPublication() const { return lastPublication_; }
    const std::optional<bool>& companionAnswered() const { return companionAnswered_; }
    // The properties under their own names, null when empty.
    JsonValue toJson() const;

private:
    template <typename T>
    static void take(const platform::Dictionary& properties, const char* name, std::optional<T>& field);

    std::optional<std::string> bluetoothState_;
    std::optional<std::int64_t> beaconCount_;
    std::optional<double> lastPublication_;
    std::optional<bool> companionAnswered_;
    std::optional<std::string> version_;
};
