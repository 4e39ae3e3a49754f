#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/Registration.h"
#include "core/RunLoop.h"
#include "core/Timer.h"
#include "mqtt/BrokerUrl.h"
#include "mqtt/MqttMessage.h"
#include "mqtt/OutboundQueue.h"
#include "mqtt/ReconnectBackoff.h"

struct mosquitto;

namespace platform {

// A connection to an MQTT broker served from the run loop: libmosquitto's
// socket is polled with the loop's other sources, so nothing blocks and no
// thread of its own is needed. A broker that cannot be reached or goes away
// is tried again with a growing wait; what is published meanwhile waits in
// a bounded queue. Settings the broker will never accept (credentials,
// TLS) are reported once, as fatal, and not retried.
class MqttClient {
public:
    struct Settings {
        BrokerUrl url;
        // Empty: the library makes one up.
        std::string clientId;
        std::optional<std::string> user;
        std::optional<std::string> password;
        // With TLS: the authority that signed the broker's certificate;
        // empty for the system's authorities.
        std::string caFile;
        int qos = 0;
        int keepAliveSeconds = 30;
        std::size_t queueCapacity = 1000;
        // Left with the broker, retained, for when this client vanishes;
        // its opposite is published, retained, at every connection.
        MqttMessage will;
        MqttMessage online;
    };
    struct Events {
        // One line about the connection: reached, lost, messages dropped.
        std::function<void(const std::string& line)> note;
        // The broker refused the settings; the client has given up.
        std::function<void(const std::string& reason)> fatal;
    };

    MqttClient(RunLoop& loop, Settings settings, Events events);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Sets the connection up and starts the first attempt; the reason when
    // the settings cannot even be used (a CA file that cannot be read).
    std::optional<std::string> start();
    void publish(MqttMessage message);
    bool isConnected() const { return connected_; }

private:
    std::optional<std::string> configure();
    void attempt();
    void watchSocket();
    RunLoop::PollRequest pollRequest() const;
    void serve(short revents);
    void connectAnswered(int code);
    void lost(int code);
    void retryLater(const std::string& reason);
    void flushQueue();
    bool send(const MqttMessage& message);
    void giveUp(const std::string& reason);

    RunLoop& loop_;
    Settings settings_;
    Events events_;
    std::unique_ptr<mosquitto, void (*)(mosquitto*)> handle_;
    OutboundQueue queue_;
    ReconnectBackoff backoff_;
    Registration socket_;
    std::shared_ptr<Timer> retry_;
    bool attempted_ = false;
    bool connected_ = false;
    bool everConnected_ = false;
    bool failed_ = false;
};

}  // namespace platform
