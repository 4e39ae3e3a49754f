/*
 * Keeps the last known value of each scanner property and shows them as terminal lines or JSON.
 * fromProperties starts from an empty status and applies update, which can be called again later
 * with just the properties that changed. A field with no usable value stays empty and appears as a
 * question mark in lines and as null in toJson.
 */
#include "ReportedStatus.h"

#include <cmath>
#include <type_traits>

#include <fmt/format.h>

#include "TerminalText.h"
#include "contract/ScannerContract.h"

namespace {

using namespace contract::status_property;

// A text from another process shown on one line keeps a sane length.
constexpr std::size_t kTextWidth = 64;
constexpr const char* kMissing = "?";

template <typename T>
JsonValue orNull(const std::optional<T>& value)
{
    return value ? JsonValue(*value) : JsonValue(nullptr);
}

}  // namespace

std::string ReportedStatus::squatterText(const std::optional<std::uint32_t>& pid)
{
    return fmt::format("{} is held by {}, which is not a beacon-scanner (it does not answer the scanner's status "
                       "object)",
                       contract::kBusName, pid ? fmt::format("process {}", *pid) : std::string("a process the bus does not name"));
}

ReportedStatus ReportedStatus::fromProperties(const platform::Dictionary& properties)
{
    ReportedStatus status;
    status.update(properties);
    return status;
}

template <typename T>
void ReportedStatus::take(const platform::Dictionary& properties, const char* name, std::optional<T>& field)
{
    auto it = properties.find(name);
    // An absent property keeps its old value, since update may get only a part of them.
    if (it == properties.end()) {
        return;
    }
    // Integers arrive as integers whatever their width on the bus.
    if constexpr (std::is_same_v<T, double>) {
        // Without this a whole number sent for a double field would fail the typed get below and
        // clear the field; 12 is stored as 12.0.
        if (const auto* integer = it->second.get<std::int64_t>()) {
            field = static_cast<double>(*integer);
            return;
        }
    }
    const auto* value = it->second.get<T>();
    // A value of the wrong type clears the field, so a stale one is not shown as current.
    field = value ? std::optional<T>(*value) : std::nullopt;
}

void ReportedStatus::update(const platform::Dictionary& changed)
{
    take(changed, kBluetoothState, bluetoothState_);
    take(changed, kBeaconCount, beaconCount_);
    take(changed, kLastPublication, lastPublication_);
    take(changed, kCompanionAnswered, companionAnswered_);
    take(changed, kVersion, version_);
}

std::vector<std::string> ReportedStatus::lines(double now) const
{
    const auto text = [](const std::optional<std::string>& value) {
        return value ? TerminalText::escapedWithin(*value, kTextWidth) : std::string(kMissing);
    };
    std::string published = kMissing;
    // Zero or less means nothing was published yet. NaN and positive infinity fail both tests and
    // leave the question mark.
    if (lastPublication_ && *lastPublication_ <= 0.0) {
        published = "none yet";
    } else if (lastPublication_ && std::isfinite(*lastPublication_)) {
        // With now at 130 and a publication at 100 the age is 30 s.
        published = fmt::format("{} ({} s ago)", TerminalText::clockTime(*lastPublication_),
                                TerminalText::number(now - *lastPublication_, 0, 10));
    }
    std::string answered = kMissing;
    if (companionAnswered_) {
        answered = *companionAnswered_ ? "yes" : "no";
    }
    return {
        "version:            " + text(version_),
        "Bluetooth:          " + text(bluetoothState_),
        "beacons:            " + (beaconCount_ ? fmt::format("{}", *beaconCount_) : std::string(kMissing)),
        "last publication:   " + published,
        "companion answered: " + answered,
    };
}

JsonValue ReportedStatus::toJson() const
{
    JsonValue object = JsonValue::object();
    // Unlike in lines, the values go out under their bus property names, with no shortening and no
    // age worked out.
    object[kBluetoothState] = orNull(bluetoothState_);
    object[kBeaconCount] = orNull(beaconCount_);
    object[kLastPublication] = orNull(lastPublication_);
    object[kCompanionAnswered] = orNull(companionAnswered_);
    object[kVersion] = orNull(version_);
    return object;
}
