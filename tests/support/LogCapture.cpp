/*
 * Puts a sink of its own in place of the log's current one, stores each line under a mutex, and
 * hands the previous sink back at destruction. The searches walk a copy taken by lines(), so they
 * don't hold the lock while they compare.
 */
#include "support/LogCapture.h"

LogCapture::LogCapture()
{
    previous_ = platform::Log::setSink([this](std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    });
}

LogCapture::~LogCapture()
{
    platform::Log::setSink(std::move(previous_));
}

std::vector<std::string> LogCapture::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

std::vector<std::string> LogCapture::linesStartingWith(std::string_view prefix) const
{
    std::vector<std::string> out;
    for (const auto& line : lines()) {
        if (line.starts_with(prefix)) {
            out.push_back(line);
        }
    }
    return out;
}

std::size_t LogCapture::count(std::string_view line) const
{
    std::size_t n = 0;
    for (const auto& l : lines()) {
        n += l == line ? 1 : 0;
    }
    return n;
}

long LogCapture::indexOf(std::string_view line, std::size_t from) const
{
    auto all = lines();
    // A from at or past the end skips the loop and gives -1.
    for (std::size_t i = from; i < all.size(); ++i) {
        if (all[i] == line) {
            return static_cast<long>(i);
        }
    }
    return -1;
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}
