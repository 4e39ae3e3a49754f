#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "mqtt/BrokerUrl.h"
#include "presence/MqttBridge.h"
#include "presence/RoomPresence.h"

// What the command line asks of the `mqtt` bridge. The password is never
// among them: it comes from a file or the environment.
class MqttBridgeOptions {
public:
    // getopt codes of the bridge's long options.
    enum Code : int {
        kBroker = 1100,
        kRoom,
        kPrefix,
        kClientId,
        kUser,
        kPasswordFile,
        kCaFile,
        kQos,
        kAway,
        kMinInterval,
        kMaxInterval,
        kMinChange,
        kDiscovery,
        kCertFile,
        kKeyFile,
        kForget,
        kFilterMinCutoff,
        kFilterBeta,
        kFilterDerivativeCutoff,
        kInclude,
        kExclude,
    };
    static constexpr const char* kDefaultBroker = "mqtt://localhost";
    static constexpr const char* kDefaultPrefix = "espresense";
    static constexpr const char* kDiscoveryPrefix = "homeassistant";
    static constexpr const char* kPasswordVariable = "BEACON_MQTT_PASSWORD";

    MqttBridgeOptions();

    static bool isBridgeCode(int code) { return code >= kBroker && code <= kExclude; }
    // Takes one option's value; false, after one line on errors, when bad.
    bool set(int code, const std::string& value, std::ostream& errors);
    // Whether the options go together, with one line on errors when not.
    bool consistent(std::ostream& errors) const;
    // Whether any bridge option was given (only `mqtt` takes them).
    bool given() const { return given_; }
    // The bridge's setup from these options, the broker's password read from
    // its file or the environment and the room named after the host unless
    // given; none, after one line on errors, when the password file cannot be
    // read.
    std::optional<MqttBridge::Setup> setup(std::ostream& errors) const;

    const platform::BrokerUrl& broker() const { return broker_; }
    const std::optional<std::string>& room() const { return room_; }
    const std::string& prefix() const { return prefix_; }
    const std::optional<std::string>& clientId() const { return clientId_; }
    const std::optional<std::string>& user() const { return user_; }
    const std::optional<std::string>& passwordFile() const { return passwordFile_; }
    const std::string& caFile() const { return caFile_; }
    const std::string& certFile() const { return certFile_; }
    const std::string& keyFile() const { return keyFile_; }
    int qos() const { return qos_; }
    const RoomPresence::Policy& policy() const { return policy_; }
    bool discovery() const { return discovery_; }

private:
    // The file's first line, or the environment's value; never an argument,
    // which every user of the machine can read.
    bool readPassword(std::optional<std::string>* password, std::ostream& errors) const;
    bool setText(int code, const std::string& value, std::ostream& errors);
    bool setNumber(int code, const std::string& value, std::ostream& errors);
    bool setList(int code, const std::string& value, std::ostream& errors);

    platform::BrokerUrl broker_;
    std::optional<std::string> room_;
    std::string prefix_ = kDefaultPrefix;
    std::optional<std::string> clientId_;
    std::optional<std::string> user_;
    std::optional<std::string> passwordFile_;
    std::string caFile_;
    std::string certFile_;
    std::string keyFile_;
    int qos_ = 0;
    RoomPresence::Policy policy_;
    bool discovery_ = false;
    bool given_ = false;
};
