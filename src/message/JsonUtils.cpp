/*
 * Adapts JsonText to callers that want an optional: which alternative a parse result holds decides
 * between the value and none, and the reason for a refusal goes no further than the log.
 */
#include "message/JsonUtils.h"

#include <string_view>
#include <variant>

#include "core/Log.h"
#include "message/JsonText.h"

std::optional<std::string> JsonUtils::dictionaryToJsonString(const JsonValue& value)
{
    return JsonText::pretty(value);
}

std::optional<JsonValue> JsonUtils::dictionaryFromJsonString(const std::optional<std::string>& text)
{
    if (!text) {
        return std::nullopt;
    }
    auto result = JsonText::parse(*text);
    if (auto* error = std::get_if<std::string>(&result)) {
        platform::Log::warning("json parse failed：{}", *error);
        return std::nullopt;
    }
    return std::get<JsonValue>(std::move(result));
}

std::optional<JsonValue> JsonUtils::dictionaryFromJsonData(const std::vector<std::uint8_t>& data)
{
    // The view borrows data's bytes without a copy and takes its length from size(), so no
    // terminating zero is needed.
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    auto result = JsonText::parse(text);
    if (std::holds_alternative<std::string>(result)) {
        return std::nullopt;
    }
    return std::get<JsonValue>(std::move(result));
}

std::optional<std::string> JsonUtils::JSONStringFromParameters(const JsonValue& value)
{
    // Checked before writing, because compact would turn a non-finite number into null instead of
    // failing.
    if (!JsonText::isWritableContainer(value)) {
        return std::nullopt;
    }
    auto text = JsonText::compact(value);
    platform::Log::info("json data = {}", text);
    return text;
}
