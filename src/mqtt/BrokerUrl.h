#pragma once

#include <optional>
#include <string>

namespace platform {

// Where the broker listens: mqtt://host[:port] or mqtts://host[:port], with
// an IPv6 address in brackets. Nothing else is read from the text: a path,
// a user or a query would be silently lost, so they are refused.
class BrokerUrl {
public:
    static constexpr int kPlainPort = 1883;
    static constexpr int kTlsPort = 8883;

    // None, with the reason in *why, when the text is not such a URL.
    static std::optional<BrokerUrl> parse(const std::string& text, std::string* why);

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    bool tls() const { return tls_; }
    std::string text() const;

private:
    bool readAuthority(const std::string& authority, std::string* why);
    bool readPort(const std::string& digits, std::string* why);

    std::string host_;
    int port_ = kPlainPort;
    bool tls_ = false;
};

}  // namespace platform
