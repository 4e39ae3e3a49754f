#include "link/MessageUserInfo.h"

platform::Dictionary MessageUserInfo::withText(const std::string& name, const std::optional<std::string>& text)
{
    platform::Dictionary userInfo;
    if (text) {
        userInfo.emplace(name, *text);
    }
    return userInfo;
}

std::optional<std::string> MessageUserInfo::text(const std::optional<platform::Dictionary>& userInfo,
                                                 const std::string& name)
{
    if (!userInfo) {
        return std::nullopt;
    }
    const auto entry = userInfo->find(name);
    if (entry == userInfo->end()) {
        return std::nullopt;
    }
    const auto* text = entry->second.get<std::string>();
    return text ? std::optional<std::string>(*text) : std::nullopt;
}
