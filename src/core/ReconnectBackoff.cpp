/*
 * Works the delay out anew from the failure count: with a ceiling of 5 the waits are 1, 2, 4, 5,
 * 5.
 */
#include "core/ReconnectBackoff.h"

#include <algorithm>

namespace platform {

double ReconnectBackoff::nextDelay()
{
    double delay = kFirstDelay;
    for (int i = 0; i < failures_ && delay < maxDelay_; ++i) {
        delay *= 2.0;
    }
    ++failures_;
    return std::min(delay, maxDelay_);
}

}  // namespace platform
