#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "companion/ReportedStatus.h"
#include "companion/ScannerPresence.h"
#include "companion/ScannerStatusSource.h"

// `status`: prints what the running scanner says about itself (its status
// object), or that no scanner runs, or that another process holds the
// scanner's bus name. 0 when a scanner answered, 1 otherwise.
class StatusCommand {
public:
    StatusCommand(const ScannerPresence& presence, ScannerStatusSource source, std::ostream& out,
                  std::ostream& errors, bool json, std::function<double()> wallClock);

    int run();

private:
    // Aligned "name: value" lines for people; now in seconds since 1970.
    static std::vector<std::string> lines(const ReportedStatus& status, double now);
    int noScanner();
    int squatted();

    const ScannerPresence& presence_;
    ScannerStatusSource source_;
    std::ostream& out_;
    std::ostream& errors_;
    bool json_;
    std::function<double()> wallClock_;
};
