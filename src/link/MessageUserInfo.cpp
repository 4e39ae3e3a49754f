/*
 * Writes and reads the single text entry of a notification's dictionary, with text copying what
 * textIn finds in place.
 */
#include "link/MessageUserInfo.h"

platform::Dictionary MessageUserInfo::withText(const std::string& name, const std::optional<std::string>& text)
{
    platform::Dictionary userInfo;
    // An absent text adds no entry while an empty one does, so a reader can tell them apart.
    if (text) {
        userInfo.emplace(name, *text);
    }
    return userInfo;
}

// The pointer leads into userInfo and is valid only while that entry exists.
const std::string* MessageUserInfo::textIn(const std::optional<platform::Dictionary>& userInfo,
                                            const std::string& name)
{
    if (!userInfo) {
        return nullptr;
    }
    const auto entry = userInfo->find(name);
    return entry == userInfo->end() ? nullptr : entry->second.get<std::string>();
}

std::optional<std::string> MessageUserInfo::text(const std::optional<platform::Dictionary>& userInfo,
                                                 const std::string& name)
{
    const auto* text = textIn(userInfo, name);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}
