#include "central/bluez/BlueZDuplicateWatch.h"

namespace platform {

void BlueZDuplicateWatch::scanEnded()
{
    duplicatesPassed_ = duplicatesPassed_ || folded_ > reported_;
    reported_ = 0;
    folded_ = 0;
}

void BlueZDuplicateWatch::reset()
{
    scanEnded();
    duplicatesPassed_ = false;
}

}  // namespace platform
