#pragma once

#include <span>
#include <string_view>

class CompanionApp;

// One command of beacon-companion. The command line's reading, the check of
// which options go with which command, the usage text and the dispatch all
// read the one table of them, so that a new command is one row.
struct CompanionCommand {
    // The options a command takes, as bits.
    enum Option : unsigned {
        kJson = 1U << 0,
        kTimeout = 1U << 1,
        kOnce = 1U << 2,
        // --timeout only together with --once.
        kTimeoutWithOnce = 1U << 3,
        kBridge = 1U << 4,
    };

    std::string_view name;
    unsigned options;
    // What --timeout is when not given, for a command that waits.
    double defaultTimeout;
    // The command's lines in the usage text.
    std::string_view usage;
    // Runs the command; the process exit status.
    int (*run)(CompanionApp& app);

    bool takes(Option option) const { return (options & option) != 0; }

    // Every command, in the order the usage text lists them.
    static std::span<const CompanionCommand> all();
    // None for a word that names no command.
    static const CompanionCommand* named(std::string_view name);
};
