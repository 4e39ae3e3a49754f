#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/Registration.h"
#include "core/RunLoop.h"
#include "mqtt/MqttMessage.h"

// Just enough of a broker, served on the test's own run loop, to drive the
// client through what real brokers and networks do: it answers CONNECT with
// a CONNACK of the code given, or stays silent, or closes every connection
// as soon as it has read from it; and it records what each connection
// published. Plain TCP only: a TLS client meets a server that speaks no
// TLS, which is what a handshake cut short looks like.
class FakeBroker {
public:
    enum class Behaviour { Answer, Silent, CloseOnFirstRead };

    FakeBroker(platform::RunLoop& loop, Behaviour behaviour, int connackCode = 0);
    ~FakeBroker();
    FakeBroker(const FakeBroker&) = delete;
    FakeBroker& operator=(const FakeBroker&) = delete;

    int port() const { return port_; }
    // Closes every connection, as a broker that restarts does.
    void dropConnections();
    // What each connection published, in order.
    const std::vector<std::vector<platform::MqttMessage>>& published() const { return published_; }
    int connections() const { return static_cast<int>(published_.size()); }

private:
    struct Connection {
        int fd;
        std::string input;
        platform::Registration source;
        std::size_t index;
    };

    void accept();
    void readFrom(Connection& connection);
    void handle(Connection& connection, std::uint8_t type, std::uint8_t flags, const std::string& body);
    void close(Connection& connection);

    platform::RunLoop& loop_;
    Behaviour behaviour_;
    int connackCode_;
    int listener_ = -1;
    int port_ = 0;
    platform::Registration listening_;
    std::vector<std::unique_ptr<Connection>> connections_;
    std::vector<std::vector<platform::MqttMessage>> published_;
};
