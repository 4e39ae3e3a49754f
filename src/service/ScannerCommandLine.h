#pragma once

#include <string>
#include <vector>

// What beacon-scanner makes of its command line. The daemon reads no
// arguments: -h/--help and -V/--version print and end the process, and any
// other argument is a usage error, so that nothing starts on a mistyped one.
class ScannerCommandLine {
public:
    enum class Action { Run, Help, Version, UsageError };
    // The exit status of a usage error, as other programs give it.
    static constexpr int kUsageErrorStatus = 2;

    // The arguments after the program name.
    static ScannerCommandLine parse(const std::vector<std::string>& args);

    static std::string usage();
    static std::string version();
    // The number alone, as version() prints it.
    static std::string versionNumber();

    Action action() const { return action_; }
    // For a usage error, the short text for standard error: the first
    // argument not understood, quoted with control characters escaped, and
    // the usage line.
    const std::string& error() const { return error_; }

private:
    Action action_ = Action::Run;
    std::string error_;
};
