#pragma once

#include <cstddef>
#include <functional>
#include <memory>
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
class FoundBeaconList {
public:
    using Entries = std::vector<std::shared_ptr<TBBeacon>>;

    explicit FoundBeaconList(std::size_t capacity);

    // Puts the beacon in the place of the entry equal to it, carrying that
    // entry's lastQueryTime over, or appends it when no entry is equal. With
    // sortAfter the list is then ordered strongest signal first.
    void insertOrReplace(const std::shared_ptr<TBBeacon>& beacon, bool sortAfter);
    void removeAll();

    // The list in its current order.
    const Entries& entries();
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }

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
    void sortPending();
    void rebuildIndex();

    Entries entries_;
    std::unordered_map<Identity, std::size_t, IdentityHash> index_;
    bool sortIsPending_ = false;
};
