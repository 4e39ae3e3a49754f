#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Clock.h"
#include "core/ReconnectBackoff.h"
#include "core/Registration.h"
#include "core/RunLoop.h"
#include "core/Timer.h"
#include "mqtt/BrokerUrl.h"
#include "mqtt/HostResolver.h"
#include "mqtt/MqttMessage.h"
#include "mqtt/OutboundQueue.h"
#include "mqtt/TlsContext.h"

struct mosquitto;

namespace platform {

// A connection to an MQTT broker served from the run loop: libmosquitto's
// socket is polled with the loop's other sources, so nothing blocks and no
// thread of its own is needed. Every address of the broker's host is tried
// in turn; a broker that cannot be reached, goes away, cuts a handshake
// short or does not answer is tried again with a growing wait, and what is
// published meanwhile waits in a bounded queue. What was published retained
// is kept, the latest payload per topic, and published again at every
// connection, so a broker that lost it (restarted without persistence) is
// whole again. Settings the broker will never accept (credentials, TLS
// certificates) are reported once, as fatal, and not retried.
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
        // With TLS: a client certificate and its key, to log in with
        // (beside or instead of a password).
        std::string certFile;
        std::string keyFile;
        int qos = 0;
        int keepAliveSeconds = 30;
        // How long one address may take to accept the connection, and the
        // broker then to answer it (TLS handshake and CONNACK).
        double answerSeconds = 10.0;
        std::size_t queueCapacity = 1000;
        // Left with the broker, retained, for when this client vanishes;
        // its opposite is published, retained, at every connection.
        MqttMessage will;
        MqttMessage online;
    };
    struct Events {
        // One line about the connection going well: reached, messages dropped.
        std::function<void(const std::string& line)> note;
        // One line about an attempt that failed and will be made again.
        std::function<void(const std::string& line)> warn;
        // The broker refused the settings; the client has given up.
        std::function<void(const std::string& reason)> fatal;
        // A message on a topic subscribed to (retain: the broker held it).
        std::function<void(const MqttMessage& message)> message = nullptr;
    };

    MqttClient(RunLoop& loop, Settings settings, Events events);
    ~MqttClient();
    MqttClient(const MqttClient&) = delete;
    MqttClient& operator=(const MqttClient&) = delete;

    // Why libmosquitto would refuse id as a client id; none when it would not.
    static std::optional<std::string> clientIdProblem(const std::string& id);

    // Sets the connection up and starts the first attempt; the reason when
    // the settings cannot even be used (a bad client id, a file that cannot
    // be read).
    std::optional<std::string> start();
    void publish(MqttMessage message);
    // Subscribes to the topic filter, at every connection from now on.
    void subscribe(const std::string& filter);
    // What the broker holds retained under the topic filter, once: subscribed
    // at the next connection and unsubscribed as soon as the broker
    // acknowledges, as it sends what it holds before that.
    void readRetained(const std::string& filter);
    bool isConnected() const { return state_ == State::Connected; }

private:
    // Waiting: for the next attempt's timer. Resolving: for the host's
    // addresses. Connecting: to one address. Answering: for the broker's
    // TLS handshake and CONNACK. Failed: the settings were refused.
    enum class State { Idle, Waiting, Resolving, Connecting, Answering, Connected, Failed };

    std::optional<std::string> configure();
    void attempt();
    void resolved(HostResolver::Answer answer);
    void connectNext();
    void watchSocket();
    RunLoop::PollRequest pollRequest() const;
    void serve(short revents);
    void connectionMade();
    void drive(short revents);
    void connectAnswered(int code);
    void addressFailed(const std::string& reason);
    void lost(const std::string& reason);
    void closeSocket();
    void retryLater(const std::string& reason);
    void flushQueue();
    void republishRetained();
    void subscribeAll();
    void askRetained(const std::string& filter);
    void subscribed(int mid);
    bool send(const MqttMessage& message);
    void giveUp(const std::string& reason);
    std::string failureReason(int code, int error) const;
    void warn(const std::string& line) const;

    RunLoop& loop_;
    Settings settings_;
    Events events_;
    HostResolver resolver_;
    // Declared before the handle, which holds a reference to its context.
    std::unique_ptr<TlsContext> tls_;
    std::unique_ptr<mosquitto, void (*)(mosquitto*)> handle_;
    OutboundQueue queue_;
    std::map<std::string, std::string> retained_;
    std::vector<std::string> subscriptions_;
    std::vector<std::string> retainedReads_;
    // Message ids of the retained reads awaiting the broker's acknowledgement.
    std::map<int, std::string> pendingReads_;
    // A broker that stays away is asked once a minute.
    ReconnectBackoff backoff_{60.0};
    Registration socket_;
    std::shared_ptr<Timer> retry_;
    State state_ = State::Idle;
    std::vector<std::string> addresses_;
    std::size_t nextAddress_ = 0;
    std::vector<std::string> addressFailures_;
    int connectError_ = 0;
    TimePoint attemptDeadline_{};
    bool everConnected_ = false;
};

}  // namespace platform
