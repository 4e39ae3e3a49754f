#include "ble/FoundBeaconList.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// The heard time of an empty slot: after every entry's, so never the oldest.
constexpr std::uint64_t kNeverHeard = std::numeric_limits<std::uint64_t>::max();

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

FoundBeaconList::FoundBeaconList(std::size_t capacity, std::size_t maxEntries)
    : maxEntries_(std::max<std::size_t>(maxEntries, 1))
{
    entries_.reserve(capacity);
    heard_.reserve(capacity);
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

std::shared_ptr<TBBeacon> FoundBeaconList::insertOrReplace(const std::shared_ptr<TBBeacon>& beacon, bool sortAfter)
{
    if (!sortAfter) {
        // Without a sort, a new entry goes after the list as last ordered.
        sortPending();
    }
    std::shared_ptr<TBBeacon> evicted;
    const auto identity = identityOf(*beacon);
    if (auto found = identity ? index_.find(*identity) : index_.end(); found != index_.end()) {
        replaceAt(found->second, beacon);
    } else {
        if (size() >= maxEntries_) {
            evicted = evictHeardLongestAgo();
        }
        append(beacon, identity);
    }
    sortIsPending_ = sortIsPending_ || sortAfter;
    return evicted;
}

void FoundBeaconList::replaceAt(std::size_t position, const std::shared_ptr<TBBeacon>& beacon)
{
    beacon->setLastQueryTime(entries_[position]->lastQueryTime());
    entries_[position] = beacon;
    heard_[position] = ++discoveries_;
}

void FoundBeaconList::append(const std::shared_ptr<TBBeacon>& beacon, const std::optional<Identity>& identity)
{
    if (identity) {
        index_.emplace(*identity, entries_.size());
    }
    entries_.push_back(beacon);
    heard_.push_back(++discoveries_);
}

std::shared_ptr<TBBeacon> FoundBeaconList::evictHeardLongestAgo()
{
    const auto position = static_cast<std::size_t>(std::min_element(heard_.begin(), heard_.end()) - heard_.begin());
    auto evicted = std::move(entries_[position]);
    if (const auto identity = identityOf(*evicted)) {
        index_.erase(*identity);
    }
    heard_[position] = kNeverHeard;
    if (++emptySlots_ >= maxEntries_) {
        closeEmptySlots();
    }
    return evicted;
}

void FoundBeaconList::closeEmptySlots()
{
    if (emptySlots_ == 0) {
        return;
    }
    std::size_t kept = 0;
    for (std::size_t position = 0; position < entries_.size(); ++position) {
        if (entries_[position]) {
            entries_[kept] = std::move(entries_[position]);
            heard_[kept] = heard_[position];
            ++kept;
        }
    }
    entries_.resize(kept);
    heard_.resize(kept);
    emptySlots_ = 0;
    rebuildIndex();
}

void FoundBeaconList::removeAll()
{
    entries_.clear();
    heard_.clear();
    emptySlots_ = 0;
    index_.clear();
    sortIsPending_ = false;
}

const FoundBeaconList::Entries& FoundBeaconList::entries()
{
    if (sortIsPending_) {
        sortPending();
    } else {
        closeEmptySlots();
    }
    return entries_;
}

void FoundBeaconList::sortPending()
{
    if (!sortIsPending_) {
        return;
    }
    sortIsPending_ = false;
    // Sorted through an order of the occupied positions, so that the heard
    // times move with their entries and the empty slots close on the way.
    std::vector<std::size_t> order;
    order.reserve(entries_.size() - emptySlots_);
    for (std::size_t position = 0; position < entries_.size(); ++position) {
        if (entries_[position]) {
            order.push_back(position);
        }
    }
    std::stable_sort(order.begin(), order.end(),
                     [this](std::size_t a, std::size_t b) { return isStronger(entries_[a], entries_[b]); });
    Entries sorted;
    std::vector<std::uint64_t> sortedHeard;
    sorted.reserve(entries_.capacity());
    sortedHeard.reserve(heard_.capacity());
    for (std::size_t position : order) {
        sorted.push_back(std::move(entries_[position]));
        sortedHeard.push_back(heard_[position]);
    }
    entries_ = std::move(sorted);
    heard_ = std::move(sortedHeard);
    emptySlots_ = 0;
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
