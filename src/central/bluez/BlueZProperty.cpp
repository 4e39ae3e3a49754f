#include "central/bluez/BlueZProperty.h"

#include <exception>

#include "core/Log.h"

namespace platform {

namespace {

std::string valueType(const sdbus::Variant& value)
{
    try {
        return value.peekValueType();
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

template <typename T>
std::optional<T> BlueZProperty::typed(const BlueZProperties& properties, const std::string& key,
                                      std::string_view objectPath)
{
    const auto it = properties.find(key);
    if (it == properties.end()) {
        return std::nullopt;
    }
    const std::string type = valueType(it->second);
    if (type != sdbus::signature_of<T>::str()) {
        logUnexpected(key, objectPath, type);
        return std::nullopt;
    }
    try {
        return it->second.get<T>();
    } catch (const std::exception&) {
        logUnexpected(key, objectPath, type);
        return std::nullopt;
    }
}

std::optional<std::string> BlueZProperty::string(const BlueZProperties& properties, const std::string& key,
                                                 std::string_view objectPath)
{
    return typed<std::string>(properties, key, objectPath);
}

std::optional<std::string> BlueZProperty::objectPath(const BlueZProperties& properties, const std::string& key,
                                                     std::string_view objectPath)
{
    auto path = typed<sdbus::ObjectPath>(properties, key, objectPath);
    if (!path) {
        return std::nullopt;
    }
    return std::string(*path);
}

std::optional<bool> BlueZProperty::boolean(const BlueZProperties& properties, const std::string& key,
                                           std::string_view objectPath)
{
    return typed<bool>(properties, key, objectPath);
}

std::optional<std::int16_t> BlueZProperty::int16(const BlueZProperties& properties, const std::string& key,
                                                 std::string_view objectPath)
{
    return typed<std::int16_t>(properties, key, objectPath);
}

std::optional<BlueZManufacturerData> BlueZProperty::manufacturerData(const BlueZProperties& properties,
                                                                     const std::string& key,
                                                                     std::string_view objectPath)
{
    auto entries = typed<std::map<std::uint16_t, sdbus::Variant>>(properties, key, objectPath);
    if (!entries) {
        return std::nullopt;
    }
    BlueZManufacturerData data;
    for (const auto& [company, value] : *entries) {
        const std::string type = valueType(value);
        if (type != "ay") {
            logUnexpected(key + "[" + std::to_string(company) + "]", objectPath, type);
            continue;
        }
        try {
            data.emplace(company, value.get<std::vector<std::uint8_t>>());
        } catch (const std::exception&) {
            logUnexpected(key + "[" + std::to_string(company) + "]", objectPath, type);
        }
    }
    return data;
}

void BlueZProperty::logUnexpected(const std::string& key, std::string_view objectPath, const std::string& type)
{
    Log::warning("BlueZ: ignored property {} of {}: unexpected type \"{}\"", key, objectPath, type);
}

}  // namespace platform
