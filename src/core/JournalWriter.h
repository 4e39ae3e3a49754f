#pragma once

#include <sys/uio.h>

#include <functional>
#include <source_location>
#include <string>
#include <string_view>

#include "core/LogPriority.h"

namespace platform {

// Log events as entries of the systemd journal, one entry per event whatever
// the lines in its text: MESSAGE, PRIORITY, SYSLOG_IDENTIFIER, TID and the
// CODE_FILE, CODE_LINE and CODE_FUNC of the logging statement. The entry goes
// to send, sd_journal_sendv unless another destination is given.
class JournalWriter {
public:
    using Send = std::function<int(const iovec* fields, int count)>;

    explicit JournalWriter(Send send = {});

    // A failed send drops the entry.
    void write(LogPriority priority, const std::source_location& where, std::string_view message) const;

    // Whether fd is the journal's stream: the service manager names its
    // device and inode in JOURNAL_STREAM ("<device>:<inode>", decimal) when it
    // connects standard output or standard error to the journal.
    static bool isJournalStream(const char* journalStream, int fd);

private:
    Send send_;
    std::string identifier_;
};

}  // namespace platform
