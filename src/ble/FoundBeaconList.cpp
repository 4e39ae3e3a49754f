#include "ble/FoundBeaconList.h"

#include <algorithm>
#include <cmath>

namespace {

// A reading that can be ordered: present and a number.
bool hasUsableRSSI(const TBBeacon& beacon)
{
    return beacon.RSSI() && !std::isnan(beacon.RSSI()->doubleValue());
}

// Strongest signal first; records without a usable reading go last.
bool isStronger(const std::shared_ptr<TBBeacon>& a, const std::shared_ptr<TBBeacon>& b)
{
    const bool aUsable = hasUsableRSSI(*a);
    const bool bUsable = hasUsableRSSI(*b);
    if (aUsable && bUsable) {
        return a->RSSI()->compare(*b->RSSI()) > 0;
    }
    return aUsable && !bUsable;
}

std::size_t hashNumber(const platform::Number& number)
{
    // Numbers compare by value across kinds (5 equals 5.0), so the hash is
    // taken of the value as a double; 0.0 and -0.0 hash alike.
    const double value = number.doubleValue();
    return std::hash<double>{}(value == 0.0 ? 0.0 : value);
}

}  // namespace

std::size_t FoundBeaconList::IdentityHash::operator()(const Identity& identity) const noexcept
{
    std::size_t seed = std::hash<platform::Uuid>{}(identity.uuid);
    for (std::size_t part : {hashNumber(identity.major), hashNumber(identity.minor)}) {
        seed ^= part + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    }
    return seed;
}

FoundBeaconList::FoundBeaconList(std::size_t capacity)
{
    entries_.reserve(capacity);
    index_.reserve(capacity);
}

std::optional<FoundBeaconList::Identity> FoundBeaconList::identityOf(const TBBeacon& beacon)
{
    // A record without a UUID, major or minor equals no record, so it is
    // never found and never indexed.
    if (!beacon.proximityUUID() || !beacon.major() || !beacon.minor()) {
        return std::nullopt;
    }
    return Identity{*beacon.proximityUUID(), *beacon.major(), *beacon.minor()};
}

void FoundBeaconList::insertOrReplace(const std::shared_ptr<TBBeacon>& beacon, bool sortAfter)
{
    if (!sortAfter) {
        // Without a sort, a new entry goes after the list as last ordered.
        sortPending();
    }
    const auto identity = identityOf(*beacon);
    if (!identity) {
        entries_.push_back(beacon);
    } else if (auto found = index_.find(*identity); found != index_.end()) {
        replaceAt(found->second, beacon);
    } else {
        index_.emplace(*identity, entries_.size());
        entries_.push_back(beacon);
    }
    sortIsPending_ = sortIsPending_ || sortAfter;
}

void FoundBeaconList::replaceAt(std::size_t position, const std::shared_ptr<TBBeacon>& beacon)
{
    beacon->setLastQueryTime(entries_[position]->lastQueryTime());
    entries_[position] = beacon;
}

void FoundBeaconList::removeAll()
{
    entries_.clear();
    index_.clear();
    sortIsPending_ = false;
}

const FoundBeaconList::Entries& FoundBeaconList::entries()
{
    sortPending();
    return entries_;
}

void FoundBeaconList::sortPending()
{
    if (!sortIsPending_) {
        return;
    }
    sortIsPending_ = false;
    std::stable_sort(entries_.begin(), entries_.end(), isStronger);
    rebuildIndex();
}

void FoundBeaconList::rebuildIndex()
{
    for (std::size_t position = 0; position < entries_.size(); ++position) {
        if (auto identity = identityOf(*entries_[position])) {
            index_.insert_or_assign(*identity, position);
        }
    }
}
