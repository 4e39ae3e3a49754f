#pragma once

#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace platform {

// The system log: one free-text line per event. By default each line goes to
// standard error in one write(2), stamped with local time, process name, pid
// and thread id; tests and benchmarks swap the sink.
class Log {
public:
    using Sink = std::function<void(std::string_view line)>;

    static void write(std::string_view line);

    template <typename... Args>
    static void line(fmt::format_string<Args...> format, Args&&... args)
    {
        write(fmt::format(format, std::forward<Args>(args)...));
    }

    // The "%s: %d" trace line: a function name and the source line of the call.
    static void trace(std::string_view function, std::source_location where = std::source_location::current());

    // Replaces the sink and returns the previous one; an empty sink restores
    // the standard-error sink.
    static Sink setSink(Sink sink);
    static void discard();

    // "Yes"/"No" and "YES"/"NO" as the log lines print booleans.
    static const char* yesNo(bool value) { return value ? "Yes" : "No"; }
    static const char* YESNO(bool value) { return value ? "YES" : "NO"; }

    static void writeToStandardError(std::string_view line);
};

}  // namespace platform
