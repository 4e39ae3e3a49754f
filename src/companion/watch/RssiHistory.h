#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "message/BeaconRow.h"

// The last RSSI values of each beacon, one per publication, drawn as a
// sparkline of Unicode block elements: the higher the block, the stronger
// the signal, on one scale for every beacon (-100 dBm and below is the
// lowest block, -40 dBm and above the highest). A publication that lacks a
// beacon, or gives no RSSI for it, leaves a blank. A row without an id
// (BeaconRow::id) has no history.
class RssiHistory {
public:
    static constexpr std::size_t kSamplesKept = 40;
    static constexpr std::int64_t kWeakest = -100;
    static constexpr std::int64_t kStrongest = -40;

    // One sample for every beacon seen so far; beacons absent from the last
    // kSamplesKept publications are forgotten.
    void addPublication(const std::vector<BeaconRow>& rows);

    // The row's last samples, at most width of them, oldest first.
    std::string sparkline(const BeaconRow& row, std::size_t width) const;

    // The block for one RSSI value; a blank for none, or for 127, the value
    // that stands for "not available".
    static std::string block(const std::optional<std::int64_t>& rssi);

private:
    using Samples = std::deque<std::optional<std::int64_t>>;

    std::map<std::string, Samples> samples_;
};
