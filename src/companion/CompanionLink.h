#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "companion/ReceivedMessage.h"
#include "notify/NotificationCenter.h"

// The companion's end of the link: observes the scanner's two outgoing
// channels and posts on the channel the scanner listens to, with the text
// under that channel's name as the scanner expects it.
class CompanionLink {
public:
    using Handler = std::function<void(const ReceivedMessage&)>;

    CompanionLink(std::shared_ptr<platform::NotificationCenter> center, Handler handler);
    ~CompanionLink();
    CompanionLink(const CompanionLink&) = delete;
    CompanionLink& operator=(const CompanionLink&) = delete;

    void send(const std::optional<std::string>& text);
    // The companion's part in the scanner's two handshakes: a liveness
    // request (1007) is answered with 1008 and a Bluetooth-off report (1003)
    // acknowledged with 1012, so that the scanner keeps running. What was
    // answered, in words, or none for any other message.
    std::optional<std::string> answer(const ReceivedMessage& message);

private:
    static void received(platform::NotificationCenter* center, const void* observer, const std::string& name,
                         const std::optional<std::string>& object,
                         const std::optional<platform::Dictionary>& userInfo);

    std::shared_ptr<platform::NotificationCenter> center_;
    Handler handler_;
};
