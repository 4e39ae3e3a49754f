/*
 * Derives each wait from the failures counted since reset(): 1, 2, 4, 8, 16, 32, then 60.
 */
#include "mqtt/ReconnectBackoff.h"

#include <algorithm>

namespace platform {

double ReconnectBackoff::nextDelay()
{
    double delay = kFirstDelay;
    for (int i = 0; i < failures_ && delay < kMaxDelay; ++i) {
        delay *= 2.0;
    }
    ++failures_;
    return std::min(delay, kMaxDelay);
}

}  // namespace platform
