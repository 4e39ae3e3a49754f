/*
 * Counts received bytes and posts a single trim to the run loop when they reach the bound.
 */
#include "link/HeapTrim.h"

#include <malloc.h>

#include "core/RunLoop.h"

HeapTrim::HeapTrim(std::size_t bound, Trim trim)
    : bound_(bound), state_(std::make_shared<State>())
{
    state_->trim = trim ? std::move(trim) : Trim([] { ::malloc_trim(0); });
}

void HeapTrim::received(std::size_t bytes)
{
    state_->receivedSinceTrim += bytes;
    if (state_->receivedSinceTrim < bound_ || state_->pending) {
        return;
    }
    state_->pending = true;
    platform::RunLoop::current().post([state = state_] {
        state->trim();
        // Also drops bytes counted while the trim was pending, so the next one needs a full bound
        // again.
        state->receivedSinceTrim = 0;
        state->pending = false;
    });
}
