// The radio's input as far as the companion: each chunk of the input is the
// manufacturer data of one advertisement (its first byte the signal
// strength), parsed into a beacon record, kept in a found list small enough
// to be at its bound often, and every few advertisements published.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ble/FoundBeaconList.h"
#include "ble/TBBeacon.h"
#include "central/CentralManagerDelegate.h"
#include "central/Peripheral.h"
#include "core/Log.h"
#include "message/BeaconScannerData.h"

namespace {

constexpr std::size_t kBound = 8;
constexpr std::size_t kPublishEvery = 4;

void publish(FoundBeaconList& list)
{
    std::vector<JsonValue> dictionaries;
    for (const auto& entry : list.entries()) {
        dictionaries.push_back(BeaconScannerData::getDicForBeacon(*entry));
    }
    const auto text = BeaconScannerData::getSentJsonForBeacons(dictionaries);
    if (!text || BeaconScannerData::getReceiveJsonDataType(text) != JsonDataTypeBeaconInfo) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    platform::Log::discard();
    static const auto peripheral = std::make_shared<platform::Peripheral>(platform::Uuid(), "fuzz");
    FoundBeaconList list(2, kBound);
    std::size_t advertisements = 0;
    // Chunks: a length byte, the signal strength, then the frame.
    for (std::size_t at = 0; at + 2 <= size;) {
        const std::size_t length = std::min<std::size_t>(data[at], size - at - 2);
        const auto rssi = platform::Number::numberWithInt(static_cast<std::int8_t>(data[at + 1]));
        platform::Dictionary advertisement;
        advertisement.emplace(platform::CBAdvertisementDataManufacturerDataKey,
                              platform::Bytes(data + at + 2, data + at + 2 + length));
        at += 2 + length;
        auto beacon = TBBeacon::beaconWithPeripheral(peripheral, advertisement, rssi);
        if (!beacon) {
            continue;
        }
        list.insertOrReplace(beacon, advertisements % 3 != 0);
        if (list.size() > kBound) {
            __builtin_trap();
        }
        if (++advertisements % kPublishEvery == 0) {
            publish(list);
        }
    }
    publish(list);
    return 0;
}
