#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/ReconnectBackoff.h"
#include "core/Registration.h"
#include "core/Timer.h"
#include "core/Value.h"

// Whether the process that owns the scanner's bus name is a beacon-scanner:
// one that serves the scanner's status object. Each owner (a unique name,
// new with every connection) is asked once; every later question about the
// same owner is answered from that, so that checking each message costs no
// bus call. An owner that answers that it has no status object stays no
// scanner; one that does not answer in time (busy, or stopped for a moment)
// is asked again on the loop's timers, 1 s later and then at doubling
// intervals up to 30 s, for as long as it owns the name.
class ScannerIdentity {
public:
    static constexpr double kMaxRetryDelay = 30.0;

    struct Answer {
        // The status properties of the object served by the owner; none
        // when it serves none, or did not answer.
        std::optional<platform::Dictionary> status;
        // False when the question went unanswered in time.
        bool answered = true;
    };
    using ReadStatus = std::function<Answer(const std::string& owner)>;

    explicit ScannerIdentity(ReadStatus read) : read_(std::move(read)) {}
    ~ScannerIdentity();
    ScannerIdentity(const ScannerIdentity&) = delete;
    ScannerIdentity& operator=(const ScannerIdentity&) = delete;

    // The owner's status as it answered; none for an owner that is no
    // scanner (or has not answered yet), and for no owner (empty).
    const std::optional<platform::Dictionary>& status(const std::string& owner);
    bool isScanner(const std::string& owner) { return status(owner).has_value(); }

    // Calls onScanner on the loop each time an owner that had not answered
    // in time answers as a scanner, until the registration ends.
    platform::Registration whenLateScanner(std::function<void()> onScanner);

private:
    using Handlers = std::map<std::uint64_t, std::function<void()>>;

    void ask();
    void askAgain();

    ReadStatus read_;
    std::optional<std::string> asked_;
    std::optional<platform::Dictionary> status_;
    platform::ReconnectBackoff backoff_{kMaxRetryDelay};
    std::shared_ptr<platform::Timer> retry_;
    std::shared_ptr<Handlers> lateScanner_ = std::make_shared<Handlers>();
    std::uint64_t nextHandler_ = 1;
};
