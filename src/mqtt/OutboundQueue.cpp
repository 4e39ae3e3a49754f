/*
 * Keeps messages in arrival order and counts each one it discards until takeDropped() collects the
 * count.
 */
#include "mqtt/OutboundQueue.h"

#include <utility>

namespace platform {

void OutboundQueue::push(MqttMessage message)
{
    // Without this check, capacity 0 would count as full and pop from an empty deque.
    if (capacity_ == 0) {
        ++dropped_;
        return;
    }
    if (messages_.size() == capacity_) {
        messages_.pop_front();
        ++dropped_;
    }
    messages_.push_back(std::move(message));
}

std::optional<MqttMessage> OutboundQueue::pop()
{
    if (messages_.empty()) {
        return std::nullopt;
    }
    auto message = std::move(messages_.front());
    messages_.pop_front();
    return message;
}

std::size_t OutboundQueue::takeDropped()
{
    return std::exchange(dropped_, 0);
}

}  // namespace platform
