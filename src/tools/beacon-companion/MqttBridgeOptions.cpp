#include "MqttBridgeOptions.h"

#include <ostream>

#include "OptionNumber.h"
#include "PresenceMessages.h"

namespace {

constexpr double kMaxSeconds = 24.0 * 3600.0;
constexpr double kMaxMetres = 1000.0;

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
            errors << "beacon-companion: --qos is 0 or 1, not \"" << value << "\"\n";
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
        errors << "beacon-companion: --broker \"" << value << "\" is not a broker URL: " << why << "\n";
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
        errors << "beacon-companion: \"" << value << "\": " << why << "\n";
        return false;
    }
    return true;
}

bool MqttBridgeOptions::setNumber(int code, const std::string& value, std::ostream& errors)
{
    const bool metres = code == kMinChange;
    const auto number = OptionNumber::parse(value, 0.0, metres ? kMaxMetres : kMaxSeconds, code == kAway);
    if (!number) {
        errors << "beacon-companion: \"" << value << "\" is not "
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
