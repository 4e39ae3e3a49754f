#pragma once

#include <utility>

// Calls a stored callback when it is set. The call goes to a copy: a callback
// that replaces or clears itself (or resets its adapter) must not destroy the
// closure it is running in.
template <typename Block, typename... Args>
void deliverToBlock(const Block& stored, Args&&... args)
{
    if (!stored) {
        return;
    }
    Block block = stored;
    block(std::forward<Args>(args)...);
}
