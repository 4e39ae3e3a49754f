#pragma once

#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/LogPriority.h"

namespace platform {

// Holds back what this thread logs while it lives, so that whoever handles
// an event can decide, once the handling is over, whether its lines are
// written (release) or not (they are dropped with the hold). Holds nest: the
// innermost one takes the lines. A hold that keeps nothing silences what is
// logged while it lives, at no cost.
class LogHold {
public:
    enum class Keep { Lines, Nothing };

    explicit LogHold(Keep keep = Keep::Lines);
    ~LogHold();
    LogHold(const LogHold&) = delete;
    LogHold& operator=(const LogHold&) = delete;

    // Writes the lines held so far, in their order, and holds no more.
    void release();

    // The hold that takes this thread's lines now, if any.
    static LogHold* current();
    void hold(LogPriority priority, const std::source_location& where, std::string_view text);

private:
    struct Line {
        LogPriority priority;
        std::source_location where;
        std::string text;
    };

    void end();

    std::vector<Line> lines_;
    LogHold* outer_;
    Keep keep_;
    bool active_ = true;
};

}  // namespace platform
