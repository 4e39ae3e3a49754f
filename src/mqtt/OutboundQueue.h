#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "mqtt/MqttMessage.h"

namespace platform {

// What waits for the broker while it is away. Bounded, so that a broker gone
// for a day costs no more memory than one gone for a minute: when full, the
// oldest message gives way, as the newest report of a beacon matters more.
class OutboundQueue {
public:
    explicit OutboundQueue(std::size_t capacity) : capacity_(capacity) {}

    void push(MqttMessage message);
    std::optional<MqttMessage> pop();
    std::size_t size() const { return messages_.size(); }
    // Messages dropped since the last call.
    std::size_t takeDropped();

private:
    std::size_t capacity_;
    std::deque<MqttMessage> messages_;
    std::size_t dropped_ = 0;
};

}  // namespace platform
