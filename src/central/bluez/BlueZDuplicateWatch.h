#pragma once

namespace platform {

// Whether the stack passes on a beacon's repeated advertisements within one
// scan. Most controllers drop them, and bluetoothd then signals a device
// about once per scan: one match rule for all devices costs nothing more than
// a rule per device, without adding and removing a rule per device and scan.
// A controller that does not drop them (or any advertisement monitor on the
// machine) has bluetoothd signal every advertisement, and a rule per device,
// removed once the device is reported, keeps them from reaching us. A scan
// that folded more signals than it reported devices shows the latter; that
// holds until the adapter changes.
class BlueZDuplicateWatch {
public:
    void reported() { ++reported_; }
    void folded() { ++folded_; }
    void scanEnded();
    void reset();

    bool duplicatesPassed() const { return duplicatesPassed_; }

private:
    unsigned reported_ = 0;
    unsigned folded_ = 0;
    bool duplicatesPassed_ = false;
};

}  // namespace platform
