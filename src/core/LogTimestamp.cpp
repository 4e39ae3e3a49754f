/*
 * Splits the time into whole seconds, which key the cached text, and a millisecond remainder that
 * is formatted for every line.
 */
#include "core/LogTimestamp.h"

#include <fmt/format.h>

namespace platform {

void LogTimestamp::append(std::string& out, std::chrono::system_clock::time_point now)
{
    using namespace std::chrono;
    const auto sinceEpoch = now.time_since_epoch();
    // floor rounds down before 1970 too, which keeps the remainder within 0 to 999: -1.5 s splits
    // into -2 s and 500 ms.
    auto seconds = floor<std::chrono::seconds>(sinceEpoch);
    const std::time_t second = static_cast<std::time_t>(seconds.count());
    if (second != second_) {
        std::tm local{};
        ::localtime_r(&second, &local);
        char stamp[32];
        const auto length = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
        dateAndSecond_.assign(stamp, length);
        second_ = second;
    }
    const auto millis = duration_cast<milliseconds>(sinceEpoch - seconds).count();
    out += dateAndSecond_;
    fmt::format_to(std::back_inserter(out), ".{:03}", millis);
}

}  // namespace platform
