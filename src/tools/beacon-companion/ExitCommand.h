#pragma once

#include <iosfwd>
#include <memory>
#include <optional>

#include "companion/CompanionLink.h"
#include "companion/ScannerPresence.h"
#include "core/Registration.h"
#include "core/Timer.h"
#include "notify/NotificationCenter.h"

// `exit`: asks the running scanner to exit (1005) and waits for its name to
// leave the session bus. The result is 0 when it left within the timeout, 1
// when it did not or when no scanner was running to ask.
class ExitCommand {
public:
    ExitCommand(std::shared_ptr<platform::NotificationCenter> center, const ScannerPresence& presence,
                std::ostream& out, std::ostream& errors, double timeout);
    ~ExitCommand();
    ExitCommand(const ExitCommand&) = delete;
    ExitCommand& operator=(const ExitCommand&) = delete;

    // None while waiting.
    std::optional<int> result() const { return result_; }

private:
    void presenceChanged(bool running);
    void timedOut();
    void finish(int status, std::ostream& stream, const std::string& text);

    std::ostream& out_;
    std::ostream& errors_;
    double timeout_;
    bool asked_ = false;
    std::optional<int> result_;
    CompanionLink link_;
    std::shared_ptr<platform::Timer> timer_;
    platform::Registration presence_;
};
