/*
 * Caches the kernel's thread id per thread; zero means not asked yet, which forked() restores in
 * the child.
 */
#include "core/ThreadId.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform {

namespace {

thread_local pid_t tlsThreadId = 0;

}  // namespace

pid_t ThreadId::current()
{
    if (tlsThreadId == 0) {
        tlsThreadId = static_cast<pid_t>(::syscall(SYS_gettid));
    }
    return tlsThreadId;
}

void ThreadId::forked()
{
    tlsThreadId = 0;
}

}  // namespace platform
