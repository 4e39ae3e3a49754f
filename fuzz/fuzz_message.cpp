// A received text, as the scanner reads it: classification, the two
// envelope readers, the strict reader, and beacon records from whatever
// dictionaries it holds. A value read, once written, must read back as the
// same value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "ble/TBBeacon.h"
#include "core/Log.h"
#include "message/BeaconScannerData.h"
#include "message/JsonText.h"
#include "message/JsonUtils.h"

namespace {

void readBeacons(const JsonValue& value)
{
    if (value.is_object()) {
        BeaconScannerData::getBeaconFromDic(value);
    } else if (value.is_array()) {
        for (const auto& element : value) {
            BeaconScannerData::getBeaconFromDic(element);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    platform::Log::discard();
    const std::string text(reinterpret_cast<const char*>(data), size);
    BeaconScannerData::getReceiveJsonDataType(text);
    BeaconScannerData::getReceiveJsonData_beacon_info(text);
    BeaconScannerData::getReceiveJsonData_beacon_func(text);
    if (auto value = BeaconScannerData::dictionaryWithJsonString(text)) {
        readBeacons(*value);
        // What was read is written and read back as the same value.
        if (JsonText::isWritableContainer(*value)) {
            const auto again = JsonUtils::dictionaryFromJsonString(JsonText::pretty(*value));
            if (!again || *again != *value) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
