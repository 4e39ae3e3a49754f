#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "contract/ScannerContract.h"
#include "tools/beacon-companion/CompanionCommand.h"
#include "tools/beacon-companion/MqttBridgeOptions.h"

// What the command line asks of beacon-companion. Options may stand before
// or after the command; an option the command does not take is a usage
// error.
class CompanionOptions {
public:
    // ping and exit wait this long by default.
    static constexpr double kDefaultTimeout = 3.0;
    // watch --once waits for a publication: two periods and a little more.
    static constexpr double kDefaultOnceTimeout = 2 * contract::kPublicationPeriod + 2.0;

    // Reads the arguments after the program name; none, after a message on
    // errors, when they do not make a valid command line.
    static std::optional<CompanionOptions> parse(const std::vector<std::string>& args, std::ostream& errors);
    // Every command's usage.
    static std::string usage();
    // One command's usage, as `COMMAND --help` shows it.
    static std::string usage(const CompanionCommand& command);
    static std::string version();

    // The command given; none when only --help or --version was.
    const CompanionCommand* command() const { return command_; }
    // --help: the usage of the command given, or of all.
    bool helpAsked() const { return help_; }
    bool versionAsked() const { return version_; }
    double timeout() const;
    bool json() const { return json_; }
    bool verbose() const { return verbose_; }
    bool once() const { return once_; }
    const MqttBridgeOptions& bridge() const { return bridge_; }

private:
    bool parseTimeout(const std::string& text, std::ostream& errors);
    bool setCommand(const std::string& word, std::ostream& errors);
    // Whether the command takes the options given, with a message when not.
    bool checkOptionsFitCommand(std::ostream& errors) const;

    const CompanionCommand* command_ = nullptr;
    std::optional<double> timeout_;
    bool json_ = false;
    bool verbose_ = false;
    bool once_ = false;
    bool help_ = false;
    bool version_ = false;
    MqttBridgeOptions bridge_;
};
