#pragma once

#include <string>
#include <utility>

namespace platform {

// Which connection (unique name) owns one well-known name, so that each
// message can be checked against it without asking the bus. The owner is
// set from the bus daemon's answer at start and then follows the daemon's
// NameOwnerChanged signals. Any connection can send a signal of that name,
// even addressed to us past every match rule, so only one whose sender is the
// daemon itself is believed: the daemon stamps every sender, and no other
// connection can be "org.freedesktop.DBus".
class NameOwnerTracker {
public:
    static constexpr const char* kBusDaemon = "org.freedesktop.DBus";

    explicit NameOwnerTracker(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }
    // The owner's unique name; empty while the name has none or it is unknown.
    const std::string& owner() const { return owner_; }

    // The owner as the daemon answered when asked (GetNameOwner); empty for
    // none, and on losing the connection.
    void setOwner(std::string owner) { owner_ = std::move(owner); }
    // A NameOwnerChanged signal: taken only from the daemon and for this
    // name. Whether the owner changed.
    bool ownerChanged(const std::string& sender, const std::string& name, const std::string& newOwner);
    // Whether sender is the owner now; never true while there is none.
    bool isOwner(const std::string& sender) const { return !owner_.empty() && sender == owner_; }

private:
    std::string name_;
    std::string owner_;
};

}  // namespace platform
