#pragma once

#include <chrono>
#include <ctime>
#include <string>

namespace platform {

// The local time at the head of a standard-error log line,
// "YYYY-MM-DD HH:MM:SS.mmm". The date-and-second part is formatted once per
// second and reused for every line within it. Not thread-safe.
class LogTimestamp {
public:
    void append(std::string& out, std::chrono::system_clock::time_point now);

private:
    std::time_t second_ = -1;
    std::string dateAndSecond_;
};

}  // namespace platform
