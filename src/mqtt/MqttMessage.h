#pragma once

#include <string>

namespace platform {

// One message for the broker; the quality of service is the client's.
struct MqttMessage {
    std::string topic;
    std::string payload;
    bool retain = false;
};

}  // namespace platform
