#include "tools/beacon-companion/MqttBridgeOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <ostream>

#include <fmt/format.h>

#include "core/VisibleText.h"
#include "presence/PresenceMessages.h"
#include "tools/beacon-companion/OptionNumber.h"

using platform::VisibleText;

namespace {

constexpr double kMaxSeconds = 24.0 * 3600.0;
constexpr double kMaxMetres = 1000.0;

// A secret in a file that others may read is worth one warning; the bridge
// still starts, as a household's nodes often share one broker password.
void warnIfOthersMayRead(const std::string& path, const char* what, std::ostream& errors)
{
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        return;
    }
    errors << fmt::format("beacon-companion: warning: the {} {} may be read by others (mode {:04o}); "
                          "chmod 600 keeps it to its owner\n",
                          what, VisibleText::escaped(path), info.st_mode & 07777);
}

std::string hostName()
{
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

}  // namespace

MqttBridgeOptions::MqttBridgeOptions() : broker_(*platform::BrokerUrl::parse(kDefaultBroker, nullptr)) {}

bool MqttBridgeOptions::set(int code, const std::string& value, std::ostream& errors)
{
    given_ = true;
    if (code == kDiscovery) {
        discovery_ = true;
        return true;
    }
    if (code == kQos) {
        if (value != "0" && value != "1") {
            errors << "beacon-companion: --qos is 0 or 1, not \"" << VisibleText::escaped(value) << "\"\n";
            return false;
        }
        qos_ = value == "1" ? 1 : 0;
        return true;
    }
    if (code >= kAway && code <= kMinChange) {
        return setNumber(code, value, errors);
    }
    return setText(code, value, errors);
}

bool MqttBridgeOptions::setText(int code, const std::string& value, std::ostream& errors)
{
    std::string why;
    switch (code) {
    case kBroker:
        if (auto url = platform::BrokerUrl::parse(value, &why)) {
            broker_ = *url;
            return true;
        }
        errors << "beacon-companion: --broker \"" << VisibleText::escaped(value) << "\" is not a broker URL: " << why
               << "\n";
        return false;
    case kRoom: why = PresenceMessages::roomProblem(value).value_or(""); room_ = value; break;
    case kPrefix: why = PresenceMessages::prefixProblem(value).value_or(""); prefix_ = value; break;
    case kClientId: clientId_ = value; break;
    case kUser: user_ = value; break;
    case kPasswordFile: passwordFile_ = value; break;
    case kCaFile: caFile_ = value; break;
    case kCertFile: certFile_ = value; break;
    case kKeyFile: keyFile_ = value; break;
    default: break;
    }
    if (!why.empty()) {
        errors << "beacon-companion: \"" << VisibleText::escaped(value) << "\": " << why << "\n";
        return false;
    }
    return true;
}

bool MqttBridgeOptions::setNumber(int code, const std::string& value, std::ostream& errors)
{
    const bool metres = code == kMinChange;
    const auto number = OptionNumber::parse(value, 0.0, metres ? kMaxMetres : kMaxSeconds, code == kAway);
    if (!number) {
        errors << "beacon-companion: \"" << VisibleText::escaped(value) << "\" is not "
               << (metres ? "a distance in metres from 0 to 1000" : "a time in seconds, at most 86400")
               << (code == kAway ? " and more than 0" : "") << "\n";
        return false;
    }
    switch (code) {
    case kAway: policy_.awayAfter = *number; break;
    case kMinInterval: policy_.minInterval = *number; break;
    case kMaxInterval: policy_.maxInterval = *number; break;
    default: policy_.minChange = *number; break;
    }
    return true;
}

bool MqttBridgeOptions::consistent(std::ostream& errors) const
{
    if (policy_.minInterval > policy_.maxInterval) {
        errors << "beacon-companion: --min-interval must not exceed --max-interval\n";
        return false;
    }
    if (!caFile_.empty() && !broker_.tls()) {
        errors << "beacon-companion: --ca-file needs an mqtts:// broker\n";
        return false;
    }
    if (certFile_.empty() != keyFile_.empty()) {
        errors << "beacon-companion: --cert-file and --key-file go together\n";
        return false;
    }
    if (!certFile_.empty() && !broker_.tls()) {
        errors << "beacon-companion: --cert-file needs an mqtts:// broker\n";
        return false;
    }
    if (passwordFile_ && !user_) {
        errors << "beacon-companion: --password-file needs --user\n";
        return false;
    }
    return true;
}

std::optional<MqttBridge::Setup> MqttBridgeOptions::setup(std::ostream& errors) const
{
    MqttBridge::Setup setup;
    if (!readPassword(&setup.client.password, errors)) {
        return std::nullopt;
    }
    if (passwordFile_) {
        warnIfOthersMayRead(*passwordFile_, "password file", errors);
    }
    if (!keyFile_.empty()) {
        warnIfOthersMayRead(keyFile_, "key file", errors);
    }
    setup.layout.room = room_.value_or(PresenceMessages::roomFromHostName(hostName()));
    setup.layout.prefix = prefix_;
    setup.layout.discoveryPrefix = discovery_ ? kDiscoveryPrefix : "";
    setup.layout.expireAfter = policy_.awayAfter;
    setup.policy = policy_;
    setup.client.url = broker_;
    setup.client.clientId = clientId_.value_or("beacon-scanner-" + setup.layout.room);
    setup.client.user = user_;
    setup.client.caFile = caFile_;
    setup.client.certFile = certFile_;
    setup.client.keyFile = keyFile_;
    setup.client.qos = qos_;
    return setup;
}

bool MqttBridgeOptions::readPassword(std::optional<std::string>* password, std::ostream& errors) const
{
    if (!passwordFile_) {
        if (const char* value = std::getenv(kPasswordVariable); value != nullptr && user_) {
            *password = value;
        }
        return true;
    }
    std::ifstream file(*passwordFile_);
    std::string line;
    if (!file || (!std::getline(file, line) && !file.eof())) {
        errors << "beacon-companion: cannot read the password file " << VisibleText::escaped(*passwordFile_) << ": "
               << std::strerror(errno) << "\n";
        return false;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    *password = line;
    return true;
}
