#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

#include "core/LogTimestamp.h"

namespace platform {

// Log lines on standard error, "<local time> <program>[<pid>:<tid>] <text>",
// gathered and written together: a thread that flushes (the run loop, before
// it waits) has its lines held until its next flush, so the lines of one pass
// cost one write. Lines of a thread that never flushes are written at once,
// after whatever is held, so the order stays the order of the calls. Held
// lines are written as well when they pass a bound, at exit and on a fatal
// signal. A failed write drops the lines it carried; nothing else happens.
class StandardErrorWriter {
public:
    static constexpr std::size_t kBound = 64 * 1024;

    StandardErrorWriter();
    StandardErrorWriter(const StandardErrorWriter&) = delete;
    StandardErrorWriter& operator=(const StandardErrorWriter&) = delete;

    void write(std::string_view text);
    // Writes what is held; from now on the calling thread's lines are held
    // until its next flush.
    void flush();
    // From now on every line is written at once (the process is ending).
    void writeThrough();
    // Writes what is held without a lock or an allocation; safe in a signal
    // handler.
    void flushFromSignalHandler() const;
    // The process id is read once; a forked child reads its own.
    void forked();

private:
    void appendLine(std::string& out, std::string_view text);
    void writeHeld();
    static void writeAll(const char* data, std::size_t size);

    std::mutex mutex_;
    LogTimestamp timestamp_;
    std::string programName_;
    pid_t pid_;
    std::string line_;
    std::array<char, kBound> held_{};
    std::atomic<std::size_t> heldSize_{0};
    bool writesThrough_ = false;
};

}  // namespace platform
