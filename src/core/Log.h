#pragma once

#include <atomic>
#include <concepts>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include "core/LogPriority.h"
#include "core/LogText.h"

namespace platform {

// The system log: one free-text event per call, with a priority (debug for
// trace, info for the story, warning for what went wrong around the process).
// Under the service manager, when standard error is the journal's stream,
// each event is one journal entry with its priority and the place of the
// logging statement; otherwise it is one line on standard error, stamped with
// local time, program name, process id and thread id (the priority does not
// show). Tests and benchmarks swap the sink, which then gets each event's text.
//
// Values filled into a line are escaped (LogText); the format text is not.
//
// The journal keeps debug events only when asked (setJournalDebug): otherwise
// they are neither formatted nor sent, since the journal would parse each one
// only to throw it away. On standard error and to a sink every event goes out.
class Log {
public:
    using Sink = std::function<void(std::string_view text)>;

    // A format text with the place of the logging statement.
    template <typename... Args>
    struct Format {
        template <typename Text>
            requires std::convertible_to<const Text&, std::string_view>
        consteval Format(const Text& text, std::source_location where = std::source_location::current())
            : text(text), where(where)
        {
        }
        fmt::format_string<Args...> text;
        std::source_location where;
    };

    template <typename... Args>
    static void debug(Format<std::type_identity_t<Args>...> format, Args&&... args)
    {
        if (wantsDebug()) {
            emit(LogPriority::Debug, format.where, format.text, args...);
        }
    }
    template <typename... Args>
    static void info(Format<std::type_identity_t<Args>...> format, Args&&... args)
    {
        emit(LogPriority::Info, format.where, format.text, args...);
    }
    template <typename... Args>
    static void warning(Format<std::type_identity_t<Args>...> format, Args&&... args)
    {
        emit(LogPriority::Warning, format.where, format.text, args...);
    }

    // Whether a debug event goes anywhere: one load, for the callers whose
    // arguments cost something to make.
    static bool wantsDebug()
    {
        const int wanted = debugWanted_.load(std::memory_order_relaxed);
        return wanted < 0 ? decideDebug() : wanted != 0;
    }

    // Whether the journal, when it is the destination, gets debug events.
    // Off until set.
    static void setJournalDebug(bool keep);

    // The "%s: %d" trace line, a debug event: a function name and the source
    // line of the call.
    static void trace(std::string_view function, std::source_location where = std::source_location::current());

    // Text of ours that spans lines by design (pretty JSON, descriptions):
    // its line breaks stay, the rest is escaped as any value is.
    static LogText lines(std::string_view text) { return LogText{text, true}; }

    // Writes the lines held on standard error; the run loop calls it before
    // it waits.
    static void flush();

    // Replaces the sink and returns the previous one; an empty sink restores
    // the system log.
    static Sink setSink(Sink sink);
    static void discard();

    // "Yes"/"No" and "YES"/"NO" as the log lines print booleans.
    static const char* yesNo(bool value) { return value ? "Yes" : "No"; }
    static const char* YESNO(bool value) { return value ? "YES" : "NO"; }

private:
    template <typename T>
    static decltype(auto) escapedArgument(const T& value)
    {
        if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            return LogText{std::string_view(value), false};
        } else {
            return (value);
        }
    }

    template <typename Text, typename... Args>
    static void emit(LogPriority priority, const std::source_location& where, const Text& format, const Args&... args)
    {
        std::tuple<decltype(escapedArgument(args))...> escaped{escapedArgument(args)...};
        std::apply(
            [&](const auto&... values) {
                write(priority, where, fmt::vformat(fmt::string_view(format), fmt::make_format_args(values...)));
            },
            escaped);
    }

    static void write(LogPriority priority, const std::source_location& where, std::string_view text);
    static bool decideDebug();

    // 1 or 0 once decided, -1 before: read on every debug call, so it is
    // decided once and again only when the sink or the journal setting
    // changes.
    static constinit inline std::atomic<int> debugWanted_{-1};

    friend class LogHold;
};

}  // namespace platform
