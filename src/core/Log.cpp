#include "core/Log.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <shared_mutex>

namespace platform {

namespace {

std::shared_mutex& sinkMutex()
{
    static std::shared_mutex m;
    return m;
}

Log::Sink& sinkSlot()
{
    static Log::Sink sink;
    return sink;
}

}  // namespace

void Log::writeToStandardError(std::string_view line)
{
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    std::string text = fmt::format("{}.{:03} {}[{}:{}] {}\n", stamp, millis, program_invocation_short_name, ::getpid(),
                                   ::syscall(SYS_gettid), line);
    // One write per line keeps lines of different threads whole.
    std::string_view rest = text;
    while (!rest.empty()) {
        auto n = ::write(STDERR_FILENO, rest.data(), rest.size());
        if (n <= 0) {
            break;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void Log::write(std::string_view line)
{
    std::shared_lock lock(sinkMutex());
    if (const auto& sink = sinkSlot()) {
        sink(line);
    } else {
        writeToStandardError(line);
    }
}

void Log::trace(std::string_view function, std::source_location where)
{
    line("{}: {}", function, where.line());
}

Log::Sink Log::setSink(Sink sink)
{
    std::unique_lock lock(sinkMutex());
    return std::exchange(sinkSlot(), std::move(sink));
}

void Log::discard()
{
    setSink([](std::string_view) {});
}

}  // namespace platform
