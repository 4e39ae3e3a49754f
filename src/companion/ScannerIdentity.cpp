#include "companion/ScannerIdentity.h"

const std::optional<platform::Dictionary>& ScannerIdentity::status(const std::string& owner)
{
    if (asked_ != owner) {
        asked_ = owner;
        status_ = owner.empty() ? std::nullopt : read_(owner);
    }
    return status_;
}
