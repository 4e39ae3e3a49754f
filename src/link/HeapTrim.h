#pragma once

#include <cstddef>
#include <functional>
#include <memory>

// Hands the memory that received texts took back to the system once they add
// up to a bound, whether one large text or a burst of small ones brought it:
// freed heap stays with the process otherwise, scattered between chunks still
// in use where the allocator's own trimming of its top never reaches. The trim
// is posted to the current run loop, so it runs once the texts of this pass
// are gone; one is pending at most, and bytes count again from when it ran.
class HeapTrim {
public:
    using Trim = std::function<void()>;

    // trim defaults to returning every free page of the heap.
    explicit HeapTrim(std::size_t bound, Trim trim = {});

    // Counts a text of `bytes` just received.
    void received(std::size_t bytes);

private:
    struct State {
        Trim trim;
        std::size_t receivedSinceTrim = 0;
        bool pending = false;
    };

    std::size_t bound_;
    // Shared with the pending trim, which may run after its owner is gone.
    std::shared_ptr<State> state_;
};
