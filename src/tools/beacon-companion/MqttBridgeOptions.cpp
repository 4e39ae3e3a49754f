/*
 * Collects the bridge's options one at a time, then checks them together and builds the bridge's
 * setup. set sends each code to the flag, list, number or text handling, with the bounds and
 * targets of the numbers held in the kNumbers table. Since options may come in any order, rules
 * that span several are left to consistent, which belongs after the last set and before setup;
 * setup does not repeat those checks. The password is read only in setup.
 */
#include "tools/beacon-companion/MqttBridgeOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <ostream>

#include <fmt/format.h>

#include "core/VisibleText.h"
#include "presence/PresenceMessages.h"
#include "tools/beacon-companion/OptionNumber.h"

using platform::VisibleText;

namespace {

// 86400 s, the figure kTime quotes in the error text, so the two must change together.
constexpr double kMaxSeconds = 24.0 * 3600.0;
constexpr double kMaxMetres = 1000.0;

// How each number is read: its bounds, its wording in an error, and where it goes.
struct NumberOption {
    int code;
    double max;
    bool positive;
    const char* what;
    // Despite the name this also points at minChange, which is in metres. Each row sets either
    // this or filter and leaves the other null; setNumber picks the target by testing this one.
    double RoomPresence::Policy::*seconds;
    double OneEuroFilter::Parameters::*filter;
};

constexpr const char* kTime = "a time in seconds, at most 86400";
constexpr const char* kDistance = "a distance in metres from 0 to 1000";
constexpr const char* kFrequency = "a number from 0 to 1000";

// set looks here to tell whether a code is a number at all, so a new numeric option needs a row;
// without one it falls through to setText, whose default accepts it and stores nothing. The two
// interval options write the same field, so the later one on the command line wins.
const NumberOption kNumbers[] = {
    {MqttBridgeOptions::kAway, kMaxSeconds, true, kTime, &RoomPresence::Policy::awayAfter, nullptr},
    {MqttBridgeOptions::kMinInterval, kMaxSeconds, false, kTime, &RoomPresence::Policy::interval, nullptr},
    // The older name of the same interval: a still beacon is reported again after it.
    {MqttBridgeOptions::kMaxInterval, kMaxSeconds, false, kTime, &RoomPresence::Policy::interval, nullptr},
    {MqttBridgeOptions::kMinChange, kMaxMetres, false, kDistance, &RoomPresence::Policy::minChange, nullptr},
    {MqttBridgeOptions::kForget, 366.0 * kMaxSeconds, true, "a time in seconds, at most 366 days",
     &RoomPresence::Policy::forgetAfter, nullptr},
    {MqttBridgeOptions::kFilterMinCutoff, 1000.0, true, kFrequency, nullptr, &OneEuroFilter::Parameters::minCutoff},
    {MqttBridgeOptions::kFilterBeta, 1000.0, false, kFrequency, nullptr, &OneEuroFilter::Parameters::beta},
    {MqttBridgeOptions::kFilterDerivativeCutoff, 1000.0, true, kFrequency, nullptr,
     &OneEuroFilter::Parameters::derivativeCutoff},
};

// A secret in a file that others may read is worth one warning; the bridge
// still starts, as a household's nodes often share one broker password.
void warnIfOthersMayRead(const std::string& path, const char* what, std::ostream& errors)
{
    struct stat info {};
    // Any group or other bit triggers the warning, even write or execute alone: 0640 leaves 040
    // and warns, 0600 leaves 0 and does not. A failed stat stays silent.
    if (::stat(path.c_str(), &info) != 0 || (info.st_mode & (S_IRWXG | S_IRWXO)) == 0) {
        return;
    }
    errors << fmt::format("beacon-companion: warning: the {} {} may be read by others (mode {:04o}); "
                          "chmod 600 keeps it to its owner\n",
                          what, VisibleText::escaped(path), info.st_mode & 07777);
}

std::string hostName()
{
    // Zero-filled and one byte short in the call, so the name ends in a null even when it is cut.
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? std::string(name) : std::string();
}

}  // namespace

// The parse result is dereferenced unchecked, so kDefaultBroker must stay a URL that BrokerUrl
// accepts.
MqttBridgeOptions::MqttBridgeOptions() : broker_(*platform::BrokerUrl::parse(kDefaultBroker, nullptr)) {}

bool MqttBridgeOptions::set(int code, const std::string& value, std::ostream& errors)
{
    // Set before the value is checked, so a refused option also counts as given.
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
    if (code == kInclude || code == kExclude) {
        return setList(code, value, errors);
    }
    if (std::any_of(std::begin(kNumbers), std::end(kNumbers), [code](const auto& n) { return n.code == code; })) {
        return setNumber(code, value, errors);
    }
    return setText(code, value, errors);
}

bool MqttBridgeOptions::setText(int code, const std::string& value, std::ostream& errors)
{
    // The cases after kBroker leave this empty when the value is acceptable; the shared check
    // below the switch reports anything else.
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
    // Dereferenced without a check: set calls this only for codes it has found in the table.
    const auto& option = *std::find_if(std::begin(kNumbers), std::end(kNumbers),
                                       [code](const auto& n) { return n.code == code; });
    const auto number = OptionNumber::parse(value, 0.0, option.max, option.positive);
    if (!number) {
        errors << "beacon-companion: \"" << VisibleText::escaped(value) << "\" is not " << option.what
               << (option.positive ? " and more than 0" : "") << "\n";
        return false;
    }
    if (option.seconds != nullptr) {
        policy_.*option.seconds = *number;
    } else {
        policy_.filter.*option.filter = *number;
    }
    return true;
}

// Comma-separated ids or id prefixes; the option may be given again to add more.
bool MqttBridgeOptions::setList(int code, const std::string& value, std::ostream& errors)
{
    auto& list = code == kInclude ? policy_.include : policy_.exclude;
    std::size_t start = 0;
    // Empty pieces are skipped: "ab,,c" gives "ab" from 0 to 2, nothing at 3, then "c" from 4,
    // where no comma is left and min turns npos into the size 5. start then becomes 6 and the loop
    // ends.
    while (start <= value.size()) {
        const std::size_t end = std::min(value.find(',', start), value.size());
        if (end > start) {
            list.push_back(value.substr(start, end - start));
        }
        start = end + 1;
    }
    if (list.empty()) {
        errors << "beacon-companion: --" << (code == kInclude ? "include" : "exclude")
               << " needs ids or id prefixes, separated by commas\n";
        return false;
    }
    return true;
}

bool MqttBridgeOptions::consistent(std::ostream& errors) const
{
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
    // Comes first as the only step that can fail, so no warning is printed about a password file
    // that could not be read.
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
    // Built from the final room, given or taken from the host: room "attic" gives
    // "beacon-scanner-attic".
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
        // The environment counts only when a user is given and no password file is; otherwise the
        // password stays unset, which is no error.
        if (const char* value = std::getenv(kPasswordVariable); value != nullptr && user_) {
            *password = value;
        }
        return true;
    }
    std::ifstream file(*passwordFile_);
    std::string line;
    // getline also fails on an empty file, but then eof is set and the password becomes an empty
    // string; a failure without eof is a real read error.
    if (!file || (!std::getline(file, line) && !file.eof())) {
        errors << "beacon-companion: cannot read the password file " << VisibleText::escaped(*passwordFile_) << ": "
               << std::strerror(errno) << "\n";
        return false;
    }
    // A file with CRLF line ends leaves the carriage return on the line, as getline removes only
    // the newline.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    *password = line;
    return true;
}
