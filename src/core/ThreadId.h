#pragma once

#include <sys/types.h>

namespace platform {

// The kernel's id of the calling thread, as the log shows it; asked of the
// kernel once per thread, since every log line carries it.
class ThreadId {
public:
    ThreadId() = delete;

    static pid_t current();
    // In a forked child: its one thread has an id of its own.
    static void forked();
};

}  // namespace platform
