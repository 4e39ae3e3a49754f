#pragma once

#include <string>
#include <vector>

// What beacon-scanner makes of its command line. The daemon reads no
// arguments; --help and --version print and end the process, and anything
// else is named in one warning line and otherwise ignored.
class ScannerCommandLine {
public:
    enum class Action { Run, Help, Version };

    // The arguments after the program name.
    static ScannerCommandLine parse(const std::vector<std::string>& args);

    static std::string usage();
    static std::string version();

    Action action() const { return action_; }
    const std::vector<std::string>& ignored() const { return ignored_; }
    // The one log line naming the ignored arguments, each quoted, with control
    // characters escaped so that it stays one line.
    std::string ignoredWarning() const;

private:
    Action action_ = Action::Run;
    std::vector<std::string> ignored_;
};
