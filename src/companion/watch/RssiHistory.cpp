/*
 * Keeps a short queue of signal samples per beacon id and draws its newest end as text. Each
 * publication adds one sample to every queue, blank for an absent beacon, so the queues stay
 * aligned at their newest end. A beacon heard later simply has a shorter queue.
 */
#include "companion/watch/RssiHistory.h"

#include <algorithm>
#include <array>
#include <set>

namespace {

// U+2581 LOWER ONE EIGHTH BLOCK to U+2588 FULL BLOCK.
constexpr std::array<const char*, 8> kBlocks = {"\u2581", "\u2582", "\u2583", "\u2584",
                                                "\u2585", "\u2586", "\u2587", "\u2588"};
constexpr std::int64_t kNotAvailable = 127;

// A stored 127 does not count as blank here, although it is drawn as one, so it keeps its beacon's
// queue alive.
bool isBlank(const std::optional<std::int64_t>& sample)
{
    return !sample.has_value();
}

}  // namespace

void RssiHistory::addPublication(const std::vector<BeaconRow>& rows)
{
    std::set<std::string> seen;
    for (const auto& row : rows) {
        auto id = row.id();
        // Only the first row with a given id counts; a second sample would shift that queue
        // against the others.
        if (!id || !seen.insert(*id).second) {
            continue;
        }
        samples_[*id].push_back(row.rssi);
    }
    for (auto it = samples_.begin(); it != samples_.end();) {
        auto& samples = it->second;
        if (!seen.contains(it->first)) {
            samples.push_back(std::nullopt);
        }
        while (samples.size() > kSamplesKept) {
            samples.pop_front();
        }
        // A beacon heard once and then absent 40 times has had its last real sample trimmed above,
        // so its queue goes.
        if (std::all_of(samples.begin(), samples.end(), isBlank)) {
            it = samples_.erase(it);
        } else {
            ++it;
        }
    }
}

std::string RssiHistory::sparkline(const BeaconRow& row, std::size_t width) const
{
    const auto id = row.id();
    auto it = id ? samples_.find(*id) : samples_.end();
    if (it == samples_.end() || width == 0) {
        return {};
    }
    const auto& samples = it->second;
    const std::size_t shown = std::min(width, samples.size());
    std::string line;
    for (auto sample = samples.end() - static_cast<std::ptrdiff_t>(shown); sample != samples.end(); ++sample) {
        line += block(*sample);
    }
    return line;
}

std::string RssiHistory::block(const std::optional<std::int64_t>& rssi)
{
    // Tested before the clamp, which would turn 127 into the strongest level.
    if (!rssi || *rssi == kNotAvailable) {
        return " ";
    }
    // Clamping keeps the index within 0 to 7: -70 gives (30 * 7 * 2 + 60) / 120 = 4, the fifth
    // block.
    const auto clamped = std::clamp(*rssi, kWeakest, kStrongest);
    const auto steps = static_cast<std::int64_t>(kBlocks.size()) - 1;
    // Rounded to the nearest of the eight levels.
    const auto level = ((clamped - kWeakest) * steps * 2 + (kStrongest - kWeakest)) / ((kStrongest - kWeakest) * 2);
    return kBlocks[static_cast<std::size_t>(level)];
}
