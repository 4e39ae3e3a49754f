/*
 * Weighs folded signals against reported devices and answers true only when repeats are first
 * shown.
 */
#include "central/bluez/BlueZDuplicateWatch.h"

namespace platform {

bool BlueZDuplicateWatch::folded()
{
    ++folded_;
    // With 2 devices reported, the 19th folded signal is the first past 18.
    return noteShown(folded_ > reported_ + kMarginWithinAScan);
}

bool BlueZDuplicateWatch::scanEnded()
{
    const bool shown = noteShown(folded_ > reported_);
    reported_ = 0;
    folded_ = 0;
    return shown;
}

bool BlueZDuplicateWatch::noteShown(bool shown)
{
    if (duplicatesPassed_ || !shown) {
        return false;
    }
    duplicatesPassed_ = true;
    return true;
}

}  // namespace platform
