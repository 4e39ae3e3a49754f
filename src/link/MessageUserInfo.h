#pragma once

#include <optional>
#include <string>

#include "core/Value.h"

// The userInfo of every notification on the companion channels, whichever
// end posts it: one entry, the message text under the notification's own
// name. A post without a text carries an empty userInfo.
class MessageUserInfo {
public:
    MessageUserInfo() = delete;

    static platform::Dictionary withText(const std::string& name, const std::optional<std::string>& text);
    // The text stored under the name; none when userInfo is absent or holds
    // no text there.
    static std::optional<std::string> text(const std::optional<platform::Dictionary>& userInfo,
                                           const std::string& name);
    // The same text where it stands, without a copy; null when there is none.
    static const std::string* textIn(const std::optional<platform::Dictionary>& userInfo, const std::string& name);
};
