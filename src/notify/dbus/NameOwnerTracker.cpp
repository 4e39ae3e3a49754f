/*
 * Lets a NameOwnerChanged signal move the recorded owner; an empty new owner leaves the name with
 * none.
 */
#include "notify/dbus/NameOwnerTracker.h"

namespace platform {

bool NameOwnerTracker::ownerChanged(const std::string& sender, const std::string& name, const std::string& newOwner)
{
    if (sender != kBusDaemon || name != name_ || newOwner == owner_) {
        return false;
    }
    owner_ = newOwner;
    return true;
}

}  // namespace platform
