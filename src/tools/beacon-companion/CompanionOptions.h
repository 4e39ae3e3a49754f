#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

enum class CompanionCommand { Help, Watch, Ping, Exit };

// What the command line asks of beacon-companion.
class CompanionOptions {
public:
    static constexpr double kDefaultTimeout = 3.0;

    // Reads the arguments after the program name; none, after a message on
    // errors, when they do not make a valid command line.
    static std::optional<CompanionOptions> parse(const std::vector<std::string>& args, std::ostream& errors);
    static std::string usage();

    CompanionCommand command() const { return command_; }
    double timeout() const { return timeout_; }
    bool json() const { return json_; }
    bool verbose() const { return verbose_; }

private:
    bool parseTimeout(const std::string& text, std::ostream& errors);
    bool setCommand(const std::string& word, std::ostream& errors);

    CompanionCommand command_ = CompanionCommand::Help;
    bool commandGiven_ = false;
    double timeout_ = kDefaultTimeout;
    bool json_ = false;
    bool verbose_ = false;
};
