/*
 * Diverts a thread's log events into the innermost of its nested holds, which chain through outer_
 * and so must end in reverse order.
 */
#include "core/LogHold.h"

#include "core/Log.h"

namespace platform {

namespace {

thread_local LogHold* innermost = nullptr;

}  // namespace

LogHold::LogHold(Keep keep) : outer_(innermost), keep_(keep)
{
    innermost = this;
}

LogHold::~LogHold()
{
    end();
}

void LogHold::end()
{
    if (active_) {
        active_ = false;
        innermost = outer_;
    }
}

LogHold* LogHold::current()
{
    return innermost;
}

void LogHold::hold(LogPriority priority, const std::source_location& where, std::string_view text)
{
    if (keep_ == Keep::Lines) {
        lines_.push_back(Line{priority, where, std::string(text)});
    }
}

void LogHold::release()
{
    // Ended first, so that Log::write does not put the lines back into lines_ during the loop.
    end();
    for (const auto& line : lines_) {
        Log::write(line.priority, line.where, line.text);
    }
    lines_.clear();
}

}  // namespace platform
