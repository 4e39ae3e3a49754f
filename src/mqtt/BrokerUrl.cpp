/*
 * Reads a broker URL from left to right, scheme, host, then port, each step storing its part in
 * the BrokerUrl being built. The first step that fails writes its reason through why, which must
 * not be null, and the half-filled object is dropped. The scheme settles the default port first,
 * so a port in the text overrides it.
 */
#include "mqtt/BrokerUrl.h"

#include <charconv>

namespace platform {

namespace {

constexpr std::string_view kPlainScheme = "mqtt://";
constexpr std::string_view kTlsScheme = "mqtts://";
constexpr int kMaxPort = 65535;

bool startsWith(const std::string& text, std::string_view prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::optional<BrokerUrl> BrokerUrl::parse(const std::string& text, std::string* why)
{
    BrokerUrl url;
    std::string rest;
    if (startsWith(text, kPlainScheme)) {
        rest = text.substr(kPlainScheme.size());
    } else if (startsWith(text, kTlsScheme)) {
        url.tls_ = true;
        url.port_ = kTlsPort;
        rest = text.substr(kTlsScheme.size());
    } else {
        *why = "it must start with mqtt:// or mqtts://";
        return std::nullopt;
    }
    if (!rest.empty() && rest.back() == '/') {
        rest.pop_back();
    }
    if (rest.find_first_of("/?#@") != std::string::npos) {
        *why = "only a host and a port may follow the scheme";
        return std::nullopt;
    }
    if (!url.readAuthority(rest, why)) {
        return std::nullopt;
    }
    return url;
}

bool BrokerUrl::readAuthority(const std::string& authority, std::string* why)
{
    std::string::size_type portStart = std::string::npos;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string::npos) {
            *why = "an IPv6 address needs its closing bracket";
            return false;
        }
        // For [::1]:1884, close is 4, so the host is the three characters ::1 and the port starts
        // at index 6.
        host_ = authority.substr(1, close - 1);
        if (close + 1 < authority.size()) {
            if (authority[close + 1] != ':') {
                *why = "only :port may follow the address";
                return false;
            }
            portStart = close + 2;
        }
    } else {
        // Without brackets the first colon ends the host, so a bare ::1 gives an empty host and is
        // refused below.
        const auto colon = authority.find(':');
        host_ = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portStart = colon + 1;
        }
    }
    if (host_.empty()) {
        *why = "it names no host";
        return false;
    }
    return portStart == std::string::npos || readPort(authority.substr(portStart), why);
}

bool BrokerUrl::readPort(const std::string& digits, std::string* why)
{
    int port = 0;
    const auto* end = digits.data() + digits.size();
    const auto [last, error] = std::from_chars(digits.data(), end, port);
    // from_chars stops at the first non-digit without an error, so last != end is what refuses
    // 80x.
    if (digits.empty() || error != std::errc() || last != end || port < 1 || port > kMaxPort) {
        *why = "the port must be a number from 1 to 65535";
        return false;
    }
    port_ = port;
    return true;
}

std::string BrokerUrl::text() const
{
    // A colon in the host came from the bracketed form; the brackets go back on to keep it apart
    // from the port.
    const bool bracketed = host_.find(':') != std::string::npos;
    return std::string(tls_ ? kTlsScheme : kPlainScheme) + (bracketed ? "[" + host_ + "]" : host_) + ":" +
           std::to_string(port_);
}

}  // namespace platform
