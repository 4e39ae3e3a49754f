#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/Log.h"

using platform::Log;

namespace {

// An argument that counts how often a line holding it was formatted.
struct Counted {
    int* formatted;
};

}  // namespace

template <>
struct fmt::formatter<Counted> : fmt::formatter<std::string_view> {
    auto format(const Counted& counted, fmt::format_context& context) const
    {
        ++*counted.formatted;
        return fmt::formatter<std::string_view>::format("counted", context);
    }
};

namespace {

// Standard error becomes a stream named by JOURNAL_STREAM, as under the
// service manager, before the log first looks at where it writes: the child
// of a thread-safe death test is a fresh process. Its exit status is the
// number of the first check that failed (0: none).
int debugUnderTheJournal()
{
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 || ::dup2(pair[0], STDERR_FILENO) < 0) {
        return 10;
    }
    struct stat status {};
    ::fstat(STDERR_FILENO, &status);
    ::setenv("JOURNAL_STREAM", fmt::format("{}:{}", status.st_dev, status.st_ino).c_str(), 1);

    int formatted = 0;
    Log::debug("=== beacon = {}", Counted{&formatted});
    Log::trace("-[BeaconScanService startThread]");
    if (formatted != 0 || Log::wantsDebug()) {
        return 1;
    }
    Log::setJournalDebug(true);
    if (!Log::wantsDebug()) {
        return 2;
    }
    Log::setJournalDebug(false);
    if (Log::wantsDebug()) {
        return 3;
    }
    // A sink (tests, benchmarks) gets every line, under the journal too.
    int received = 0;
    Log::setSink([&received](std::string_view) { ++received; });
    Log::debug("=== beacon = {}", Counted{&formatted});
    if (formatted != 1 || received != 1) {
        return 4;
    }
    Log::setSink({});
    Log::debug("=== beacon = {}", Counted{&formatted});
    return formatted == 1 && !Log::wantsDebug() ? 0 : 5;
}

// Under the journal a debug line is made only when asked for: its arguments
// are never formatted otherwise. A sink still gets every line.
TEST(LogDebugLines, UnderTheJournalAreMadeOnlyWhenAsked)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(debugUnderTheJournal()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
