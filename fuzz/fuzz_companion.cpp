// beacon-companion's reading of one notification from the scanner: the
// message, its beacon rows, the table and the --json line. Nothing shown may
// hold a raw control character.

#include <cstddef>
#include <cstdint>
#include <string>

#include "companion/ReceivedMessage.h"
#include "companion/watch/BeaconTable.h"
#include "core/Log.h"
#include "link/ChannelNames.h"
#include "link/MessageUserInfo.h"

namespace {

// C0, DEL, C1 (C2 80..9F), U+2028..U+202E (E2 80 A8..AE).
bool holdsRawControl(const std::string& line)
{
    for (std::size_t i = 0; i < line.size(); ++i) {
        const auto c = static_cast<unsigned char>(line[i]);
        const auto next = i + 1 < line.size() ? static_cast<unsigned char>(line[i + 1]) : 0U;
        const auto third = i + 2 < line.size() ? static_cast<unsigned char>(line[i + 2]) : 0U;
        if (c < 0x20U || c == 0x7FU || (c == 0xC2U && next >= 0x80U && next <= 0x9FU) ||
            (c == 0xE2U && next == 0x80U && third >= 0xA8U && third <= 0xAEU)) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    platform::Log::discard();
    const std::string channel(channel::kBeaconFoundFromServer);
    const auto userInfo = MessageUserInfo::withText(channel, std::string(reinterpret_cast<const char*>(data), size));
    const auto message = ReceivedMessage::fromNotification(channel, userInfo);
    if (holdsRawControl(message.toJsonLine())) {
        __builtin_trap();
    }
    if (message.beaconPayload()) {
        const auto rows = BeaconRow::rowsFromPayload(*message.beaconPayload());
        for (const auto& line : BeaconTable::tableLines(rows, 1700000000.0, 80, nullptr, 30)) {
            if (holdsRawControl(line)) {
                __builtin_trap();
            }
        }
        for (const auto& row : rows) {
            if (holdsRawControl(BeaconTable::plainLine(row, 1700000000.0))) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
