/*
 * Serves MQTT connections from callbacks on the run loop, without a thread of its own. The
 * listener's callback accepts a connection and registers its socket; that socket's callback
 * collects bytes, cuts them into whole packets and passes each one on to be answered or recorded.
 * What a connection published stays in its slot after the connection closes, so tests can look at
 * earlier ones.
 */
#include "FakeBroker.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

FakeBroker::FakeBroker(platform::RunLoop& loop, Behaviour behaviour, int connackCode)
    : loop_(loop), behaviour_(behaviour), connackCode_(connackCode)
{
    // Non-blocking, because a blocked call would stop the loop that the client under test runs on
    // as well.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 8);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    // The port was left at zero for bind, so the system picked a free one, and getsockname wrote
    // it back into the address.
    port_ = ntohs(address.sin_port);
    listening_ = loop_.addFdSource(listener_, [this](short) { accept(); });
}

FakeBroker::~FakeBroker()
{
    dropConnections();
    listening_.cancel();
    ::close(listener_);
}

void FakeBroker::dropConnections()
{
    for (auto& connection : connections_) {
        close(*connection);
    }
    connections_.clear();
}

void FakeBroker::accept()
{
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
        return;
    }
    // The index is the size before the slot is added, so it names the slot created on the next
    // line.
    auto connection = std::make_unique<Connection>(Connection{fd, {}, {}, published_.size()});
    published_.emplace_back();
    // The vector may move its unique_ptrs as it grows, but the Connection stays where it is, so
    // the callback can keep this pointer.
    Connection* raw = connection.get();
    connection->source = loop_.addFdSource(fd, [this, raw](short) { readFrom(*raw); });
    connections_.push_back(std::move(connection));
}

void FakeBroker::readFrom(Connection& connection)
{
    char buffer[4096];
    const ssize_t n = ::read(connection.fd, buffer, sizeof buffer);
    // Zero means the peer closed and a negative result is an error. CloseOnFirstRead takes the
    // same way out after a successful read.
    if (n <= 0 || behaviour_ == Behaviour::CloseOnFirstRead) {
        close(connection);
        return;
    }
    connection.input.append(buffer, static_cast<std::size_t>(n));
    // Fixed header, remaining length (variable bytes), body.
    while (connection.input.size() >= 2) {
        // Seven bits per byte, lowest first, and a set top bit means another byte follows: C1 02
        // gives 65 + 2 * 128 = 321.
        std::size_t length = 0;
        std::size_t at = 1;
        for (int shift = 0; at < connection.input.size(); shift += 7) {
            const auto byte = static_cast<std::uint8_t>(connection.input[at++]);
            length |= static_cast<std::size_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                break;
            }
        }
        // The packet is not complete yet. Its bytes stay in the buffer until a later read brings
        // the rest.
        if (connection.input.size() < at + length) {
            return;
        }
        const auto first = static_cast<std::uint8_t>(connection.input[0]);
        const std::string body = connection.input.substr(at, length);
        connection.input.erase(0, at + length);
        handle(connection, first >> 4, first & 0x0f, body);
    }
}

void FakeBroker::handle(Connection& connection, std::uint8_t type, std::uint8_t flags, const std::string& body)
{
    constexpr std::uint8_t kConnect = 1, kPublish = 3, kPingRequest = 12;
    if (type == kConnect && behaviour_ == Behaviour::Answer) {
        // Packet type 2 with two bytes of body: no session present, then the return code. Any code
        // but 0 refuses the client.
        const char connack[] = {0x20, 0x02, 0x00, static_cast<char>(connackCode_)};
        [[maybe_unused]] auto written = ::write(connection.fd, connack, sizeof connack);
    } else if (type == kPingRequest) {
        const char response[] = {static_cast<char>(0xd0), 0x00};
        [[maybe_unused]] auto written = ::write(connection.fd, response, sizeof response);
    } else if (type == kPublish && body.size() >= 2) {
        const std::size_t topicLength = (static_cast<std::uint8_t>(body[0]) << 8) | static_cast<std::uint8_t>(body[1]);
        // The topic follows its two length bytes, and a packet id of two more bytes comes only
        // with a QoS above 0. For the 11 bytes of node/status the payload starts at 13, or at 15
        // with an id.
        const std::size_t payloadAt = 2 + topicLength + (((flags >> 1) & 3) != 0 ? 2 : 0);
        // substr throws when it starts past the end, so the start is capped and a short body gives
        // an empty payload.
        published_[connection.index].push_back(
            {body.substr(2, topicLength), body.substr(std::min(payloadAt, body.size())), (flags & 1) != 0});
    }
}

void FakeBroker::close(Connection& connection)
{
    // Cancelled before the descriptor is closed, since its number can be handed out again at once.
    connection.source.cancel();
    if (connection.fd >= 0) {
        ::close(connection.fd);
        // Marks the descriptor as closed, so dropConnections can meet this connection again
        // without closing a number that now belongs to something else.
        connection.fd = -1;
    }
}
