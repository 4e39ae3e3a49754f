/*
 * Turns a log event into one journal entry of NAME=value fields, and tells whether a descriptor is
 * the journal's stream. Writing builds the texts, points an iovec at each and hands them all over
 * in one call. The stream check parses a device and inode pair and compares it with what fstat
 * reports.
 */
#include "core/JournalWriter.h"

#include <sys/stat.h>
#include <systemd/sd-journal.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>

#include <fmt/format.h>

#include "core/ThreadId.h"

namespace platform {

namespace {

// The iovec borrows the text, which must stay alive and unchanged until send_ returns.
iovec field(const std::string& text)
{
    return {const_cast<char*>(text.data()), text.size()};
}

// Takes a decimal number off the front of text: "8:1234" gives 8 and leaves ":1234". A sign, a
// leading space or an overflow returns false and leaves text as it was.
bool readNumber(std::string_view& text, unsigned long long& value)
{
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

}  // namespace

JournalWriter::JournalWriter(Send send)
    : send_(send ? std::move(send) : Send(&sd_journal_sendv)),
      identifier_(std::string("SYSLOG_IDENTIFIER=") + program_invocation_short_name)
{
}

void JournalWriter::write(LogPriority priority, const std::source_location& where, std::string_view message) const
{
    std::string text = "MESSAGE=";
    text += message;
    const std::array<std::string, 6> fields{
        std::move(text),
        fmt::format("PRIORITY={}", static_cast<int>(priority)),
        fmt::format("TID={}", ThreadId::current()),
        fmt::format("CODE_FILE={}", where.file_name()),
        fmt::format("CODE_LINE={}", where.line()),
        fmt::format("CODE_FUNC={}", where.function_name()),
    };
    // One slot more than fields, for identifier_, which the constructor builds once.
    std::array<iovec, fields.size() + 1> vector{};
    for (std::size_t i = 0; i < fields.size(); ++i) {
        vector[i] = field(fields[i]);
    }
    vector[fields.size()] = field(identifier_);
    send_(vector.data(), static_cast<int>(vector.size()));
}

bool JournalWriter::isJournalStream(const char* journalStream, int fd)
{
    if (journalStream == nullptr) {
        return false;
    }
    std::string_view text(journalStream);
    unsigned long long device = 0;
    unsigned long long inode = 0;
    if (!readNumber(text, device) || !text.starts_with(':')) {
        return false;
    }
    text.remove_prefix(1);
    if (!readNumber(text, inode) || !text.empty()) {
        return false;
    }
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return false;
    }
    return status.st_dev == device && status.st_ino == inode;
}

}  // namespace platform
