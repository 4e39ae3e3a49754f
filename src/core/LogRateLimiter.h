#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "core/Clock.h"
#include "core/RunLoop.h"
#include "core/Timer.h"

namespace platform {

// Keeps a log readable and bounded when an event repeats faster than anyone
// reads: each kind of event may be logged kRate times a second (a burst of
// as many at once), and the ones beyond are only counted. A count is written
// as one line per kind, kSummaryPeriod seconds after the first event left out:
// "… and 9,980 more liveness requests in the last 10 s". Used on the thread
// of the loop it is made with.
class LogRateLimiter {
public:
    static constexpr double kRate = 20.0;
    static constexpr double kSummaryPeriod = 10.0;

    explicit LogRateLimiter(RunLoop& loop);
    ~LogRateLimiter();
    LogRateLimiter(const LogRateLimiter&) = delete;
    LogRateLimiter& operator=(const LogRateLimiter&) = delete;

    // Whether the event of kind (a plural: "liveness requests") is to be
    // logged now; when not, it is counted for the summary.
    bool admit(const std::string& kind);

private:
    struct Budget {
        double tokens = kRate;
        TimePoint refilled;
        std::uint64_t leftOut = 0;
    };

    void summarise();

    RunLoop& loop_;
    std::map<std::string, Budget> budgets_;
    std::shared_ptr<Timer> summaryTimer_;
};

}  // namespace platform
