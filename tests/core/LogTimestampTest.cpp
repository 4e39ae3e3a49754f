#include <chrono>
#include <cstdint>
#include <ctime>
#include <initializer_list>
#include <ostream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/LogTimestamp.h"

using namespace std::chrono;

namespace {

// The stamp as each line used to be stamped: strftime and the milliseconds,
// every time.
std::string strftimeStamp(system_clock::time_point now)
{
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return fmt::format("{}.{:03}", stamp, millis);
}

struct StampRow {
    const char* name;
    std::int64_t microseconds;  // since 1970
};

void PrintTo(const StampRow& row, std::ostream* out)
{
    *out << row.name;
}

class LogTimestampTest : public ::testing::TestWithParam<StampRow> {};

// One stamp object across a sequence of times around the row's, so that the
// second reused from the previous line is put to the test at every step.
TEST_P(LogTimestampTest, SameTextAsFormattingEveryLine)
{
    platform::LogTimestamp timestamp;
    const system_clock::time_point base{microseconds(GetParam().microseconds)};
    for (const std::int64_t step : std::initializer_list<std::int64_t>{-1500000, -1001, -1000, -1, 0, 1, 999, 1000,
                                                                       1999, 2000, 86400000000}) {
        const auto now = base + microseconds(step);
        std::string out = "<";
        timestamp.append(out, now);
        EXPECT_EQ(out, "<" + strftimeStamp(now)) << step;
    }
}

INSTANTIATE_TEST_SUITE_P(Times, LogTimestampTest,
                         ::testing::Values(StampRow{"LastMillisecondOfASecond", 1700000000999000},
                                           StampRow{"FirstMicrosecondOfASecond", 1700000001000000},
                                           StampRow{"MidSecond", 1700000001500123},
                                           StampRow{"Midnight", 1704067200000000},
                                           StampRow{"LeapDay", 1709164800000999},
                                           StampRow{"FarFuture", 4102444799999999}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
