#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Log.h"

// Collects log lines while it lives (from any thread) instead of writing them
// to standard error.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    // Lines that start with prefix.
    std::vector<std::string> linesStartingWith(std::string_view prefix) const;
    std::size_t count(std::string_view line) const;
    bool contains(std::string_view line) const { return count(line) > 0; }
    // Index of the first line equal to line at or after from, or -1.
    long indexOf(std::string_view line, std::size_t from = 0) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::Log::Sink previous_;
};
