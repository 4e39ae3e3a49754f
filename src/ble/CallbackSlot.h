#pragma once

#include <utility>

// One stored callback (a std::function type): absent until set; setting it
// again replaces it and setting none removes it. Calling the slot calls the
// callback when one is set, through a copy: a callback that replaces or clears
// itself (or resets its adapter) must not destroy the closure it is running in.
template <typename Block>
class CallbackSlot {
public:
    const Block& block() const { return block_; }
    void set(Block block) { block_ = std::move(block); }
    void reset() { block_ = nullptr; }
    explicit operator bool() const { return static_cast<bool>(block_); }

    template <typename... Args>
    void operator()(Args&&... args) const
    {
        if (!block_) {
            return;
        }
        Block block = block_;
        block(std::forward<Args>(args)...);
    }

private:
    Block block_;
};

// Clears every slot given, in order.
template <typename... Slots>
void resetSlots(Slots&... slots)
{
    (slots.reset(), ...);
}
