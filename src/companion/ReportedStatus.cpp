/*
 * Turns the property dictionary of a scanner's status object into typed optional fields, and those
 * into JSON. The first full read and every later change pass through the same step per property,
 * so both treat missing and mistyped values alike. A change merges into the values already held.
 */
#include "companion/ReportedStatus.h"

#include <type_traits>

#include <fmt/format.h>

#include "contract/ScannerContract.h"

namespace {

using namespace contract::status_property;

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
    // An absent property leaves its field as it was, so a dictionary holding one changed value
    // does not wipe the others.
    if (it == properties.end()) {
        return;
    }
    // Integers arrive as integers whatever their width on the bus.
    if constexpr (std::is_same_v<T, double>) {
        // A whole number would fail the lookup as a double below and empty the field, so it is
        // widened first: integer 0 becomes 0.0.
        if (const auto* integer = it->second.get<std::int64_t>()) {
            field = static_cast<double>(*integer);
            return;
        }
    }
    // A value of another type empties the field, so a stale value does not outlive it.
    const auto* value = it->second.get<T>();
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

JsonValue ReportedStatus::toJson() const
{
    JsonValue object = JsonValue::object();
    object[kBluetoothState] = orNull(bluetoothState_);
    object[kBeaconCount] = orNull(beaconCount_);
    object[kLastPublication] = orNull(lastPublication_);
    object[kCompanionAnswered] = orNull(companionAnswered_);
    object[kVersion] = orNull(version_);
    return object;
}
