#pragma once

namespace platform {

// Whether the stack passes on a beacon's repeated advertisements within one
// scan. Most controllers drop them, and bluetoothd then signals a device
// about once per scan: one match rule for all devices costs nothing more than
// a rule per device, without adding and removing a rule per device and scan.
// A controller that does not drop them (or any advertisement monitor on the
// machine) has bluetoothd signal every advertisement, and a rule per device,
// removed once the device is reported, keeps them from reaching us.
//
// A scan that folded more signals than it reported devices shows the latter.
// So does a scan under way once its folded signals pass its reports by a
// margin (a device's advertisement and its scan response are two signals,
// not a repeat), so that a burst is not followed to the end of its scan.
// Either holds until the adapter changes.
class BlueZDuplicateWatch {
public:
    static constexpr unsigned kMarginWithinAScan = 16;

    void reported() { ++reported_; }
    // Whether this signal is the one that shows repeats passed.
    bool folded();
    // Whether this scan is the one that shows repeats passed.
    bool scanEnded();
    void reset() { *this = {}; }

    bool duplicatesPassed() const { return duplicatesPassed_; }

private:
    bool noteShown(bool shown);

    unsigned reported_ = 0;
    unsigned folded_ = 0;
    bool duplicatesPassed_ = false;
};

}  // namespace platform
