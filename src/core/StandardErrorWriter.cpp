/*
 * Formats log lines and gathers them in a fixed buffer, so that many lines can go out in one write
 * to standard error. Each call to write() builds its line under the mutex and copies it behind the
 * held bytes; flush(), writeThrough(), a full buffer or a thread that has never flushed empties
 * it. The signal path reads the buffer through the atomic size alone.
 */
#include "core/StandardErrorWriter.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "core/ThreadId.h"

namespace platform {

namespace {

thread_local bool tlsFlushes = false;

}  // namespace

StandardErrorWriter::StandardErrorWriter() : programName_(program_invocation_short_name), pid_(::getpid()) {}

void StandardErrorWriter::write(std::string_view text)
{
    std::lock_guard lock(mutex_);
    line_.clear();
    appendLine(line_, text);
    const std::size_t held = heldSize_.load(std::memory_order_relaxed);
    // With 65,000 bytes held, a 600-byte line would pass 65,536, so the held lines go first and
    // the order is kept.
    if (held + line_.size() > kBound) {
        writeHeld();
    }
    // A line longer than the whole buffer bypasses it; the buffer is already empty here.
    if (line_.size() > kBound) {
        writeAll(line_.data(), line_.size());
        return;
    }
    const std::size_t start = heldSize_.load(std::memory_order_relaxed);
    std::memcpy(held_.data() + start, line_.data(), line_.size());
    heldSize_.store(start + line_.size(), std::memory_order_release);
    if (!tlsFlushes || writesThrough_) {
        writeHeld();
    }
}

void StandardErrorWriter::flush()
{
    tlsFlushes = true;
    std::lock_guard lock(mutex_);
    writeHeld();
}

void StandardErrorWriter::writeThrough()
{
    std::lock_guard lock(mutex_);
    writesThrough_ = true;
    writeHeld();
}

void StandardErrorWriter::flushFromSignalHandler() const
{
    // The acquire load pairs with the release stores, so the bytes counted are already copied.
    writeAll(held_.data(), heldSize_.load(std::memory_order_acquire));
}

void StandardErrorWriter::forked()
{
    pid_ = ::getpid();
    ThreadId::forked();
}

void StandardErrorWriter::appendLine(std::string& out, std::string_view text)
{
    timestamp_.append(out, std::chrono::system_clock::now());
    fmt::format_to(std::back_inserter(out), " {}[{}:{}] ", programName_, pid_, ThreadId::current());
    out += text;
    out += '\n';
}

void StandardErrorWriter::writeHeld()
{
    const std::size_t held = heldSize_.load(std::memory_order_relaxed);
    if (held == 0) {
        return;
    }
    writeAll(held_.data(), held);
    // Zeroed only after the write, so a signal arriving in between repeats lines instead of losing
    // them.
    heldSize_.store(0, std::memory_order_release);
}

// Standard error closed, a full disk or a reader gone: the rest is dropped.
// SIGPIPE is ignored by the log, so a reader gone is only an error here.
void StandardErrorWriter::writeAll(const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace platform
