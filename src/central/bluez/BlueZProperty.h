#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sdbus-c++/Types.h>

#include "core/Value.h"

namespace platform {

using BlueZProperties = std::map<std::string, sdbus::Variant>;
using BlueZInterfaces = std::map<std::string, BlueZProperties>;
using BlueZManufacturerData = std::map<std::uint16_t, Bytes>;

// Typed reads of BlueZ object properties. A property that is absent gives no
// value; one of an unexpected type gives no value and a log line, so a
// misbehaving stack never reaches the rest of the system.
class BlueZProperty {
public:
    static std::optional<std::string> string(const BlueZProperties& properties, const std::string& key,
                                             std::string_view objectPath);
    static std::optional<std::string> objectPath(const BlueZProperties& properties, const std::string& key,
                                                 std::string_view objectPath);
    static std::optional<bool> boolean(const BlueZProperties& properties, const std::string& key,
                                       std::string_view objectPath);
    static std::optional<std::int16_t> int16(const BlueZProperties& properties, const std::string& key,
                                             std::string_view objectPath);
    // a{qv} whose values are ay; entries of another type are dropped.
    static std::optional<BlueZManufacturerData> manufacturerData(const BlueZProperties& properties,
                                                                 const std::string& key,
                                                                 std::string_view objectPath);

private:
    template <typename T>
    static std::optional<T> typed(const BlueZProperties& properties, const std::string& key,
                                  std::string_view objectPath);
    static void logUnexpected(const std::string& key, std::string_view objectPath, const std::string& type);
};

}  // namespace platform
