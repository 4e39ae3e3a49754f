#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "ble/TBBeacon.h"
#include "core/Number.h"
#include "core/Uuid.h"

// The scanner's list of beacons heard: one entry per identity (proximity
// UUID, major, minor), in insertion order until a sort by signal strength is
// asked for.
//
// Representation: a vector of records plus a hash index from identity to
// position, so that finding the entry a new advertisement replaces costs the
// same however many beacons are held. A sort asked for with a discovery is
// not done at once: it is pending until the list is next read (entries()) or
// changed without a sort, and is then one stable sort of the whole list. The
// list as read is therefore always the one a sort after every such discovery
// would give; entries of equal strength keep their relative order.
//
// The list holds at most maxEntries: a transmitter that changes its identity
// many times a second would otherwise grow it, and every publication with it,
// without end. A new identity arriving at the bound first takes out the entry
// heard longest ago. That entry leaves an empty slot behind, so an eviction
// costs one pass over the heard times and no reindexing; the slots are closed
// up when the list is next read or sorted, or when there are as many of them
// as entries.
class FoundBeaconList {
public:
    using Entries = std::vector<std::shared_ptr<TBBeacon>>;

    // Far more than a venue with real beacons ever has in range.
    static constexpr std::size_t kMaxEntries = 10000;

    explicit FoundBeaconList(std::size_t capacity, std::size_t maxEntries = kMaxEntries);

    // Puts the beacon in the place of the entry equal to it, carrying that
    // entry's lastQueryTime over, or appends it when no entry is equal. With
    // sortAfter the list is then ordered strongest signal first. Returns the
    // entry that left to make room for it, if one had to.
    std::shared_ptr<TBBeacon> insertOrReplace(const std::shared_ptr<TBBeacon>& beacon, bool sortAfter);
    void removeAll();

    // The list in its current order.
    const Entries& entries();
    std::size_t size() const { return entries_.size() - emptySlots_; }
    bool empty() const { return size() == 0; }
    std::size_t maxEntries() const { return maxEntries_; }

private:
    struct Identity {
        platform::Uuid uuid;
        platform::Number major;
        platform::Number minor;

        bool operator==(const Identity& other) const
        {
            return uuid == other.uuid && major.isEqualToNumber(other.major) && minor.isEqualToNumber(other.minor);
        }
    };
    struct IdentityHash {
        std::size_t operator()(const Identity& identity) const noexcept;
    };

    static std::optional<Identity> identityOf(const TBBeacon& beacon);
    void replaceAt(std::size_t position, const std::shared_ptr<TBBeacon>& beacon);
    void append(const std::shared_ptr<TBBeacon>& beacon, const std::optional<Identity>& identity);
    std::shared_ptr<TBBeacon> evictHeardLongestAgo();
    void closeEmptySlots();
    void sortPending();
    void rebuildIndex();

    std::size_t maxEntries_;
    // Entries and, at the same positions, when each was last heard (a count
    // of discoveries). An evicted entry leaves an empty slot, heard never.
    Entries entries_;
    std::vector<std::uint64_t> heard_;
    std::size_t emptySlots_ = 0;
    std::uint64_t discoveries_ = 0;
    std::unordered_map<Identity, std::size_t, IdentityHash> index_;
    bool sortIsPending_ = false;
};
