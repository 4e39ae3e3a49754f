/*
 * Checks which broker addresses BrokerUrl::parse accepts and what it reads from them. One table
 * holds both outcomes, and an empty expected host marks a row that must be refused with a reason.
 * Accepted rows are compared part by part and then written and read once more.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "mqtt/BrokerUrl.h"

using platform::BrokerUrl;

namespace {

struct UrlRow {
    const char* name;
    const char* text;
    // Empty host: refused, with `why` in the reason.
    std::string host;
    // The rows are filled by position, so a refused row has to spell out port 0 and tls false to
    // reach `why`.
    int port = 0;
    bool tls = false;
    // Only a part of the reason is given, so the rest of the wording may change freely.
    std::string why = {};
};

class BrokerUrlTest : public ::testing::TestWithParam<UrlRow> {};

TEST_P(BrokerUrlTest, ReadsHostPortAndScheme)
{
    const auto& row = GetParam();
    std::string why;
    const auto url = BrokerUrl::parse(row.text, &why);
    if (row.host.empty()) {
        ASSERT_FALSE(url.has_value()) << row.text;
        EXPECT_NE(why.find(row.why), std::string::npos) << why;
        // A refused address has no parts to compare, and reading the empty optional below would be
        // undefined.
        return;
    }
    ASSERT_TRUE(url.has_value()) << why;
    EXPECT_EQ(url->host(), row.host);
    EXPECT_EQ(url->port(), row.port);
    EXPECT_EQ(url->tls(), row.tls);
    // With a default port or IPv6 brackets the text may differ from the input, so the written form
    // is compared with itself after a second pass, not with the row.
    EXPECT_EQ(BrokerUrl::parse(url->text(), &why)->text(), url->text()) << "its text reads back";
}

// Without a port the scheme decides: 1883 for mqtt and 8883 for mqtts. 0 and 65536 lie just
// outside the accepted range 1 to 65535, and an IPv6 host is expected without its brackets.
INSTANTIATE_TEST_SUITE_P(
    Urls, BrokerUrlTest,
    ::testing::Values(UrlRow{"PlainDefaultPort", "mqtt://broker", "broker", 1883},
                      UrlRow{"TlsDefaultPort", "mqtts://broker.lan", "broker.lan", 8883, true},
                      UrlRow{"ExplicitPort", "mqtt://10.0.0.2:1884", "10.0.0.2", 1884},
                      UrlRow{"TrailingSlash", "mqtts://h:8884/", "h", 8884, true},
                      UrlRow{"Ipv6", "mqtt://[::1]:1885", "::1", 1885},
                      UrlRow{"Ipv6DefaultPort", "mqtts://[fe80::1]", "fe80::1", 8883, true},
                      UrlRow{"OtherScheme", "tcp://broker", "", 0, false, "mqtt:// or mqtts://"},
                      UrlRow{"NoScheme", "broker:1883", "", 0, false, "mqtt:// or mqtts://"},
                      UrlRow{"NoHost", "mqtt://:1883", "", 0, false, "no host"},
                      UrlRow{"Empty", "mqtt://", "", 0, false, "no host"},
                      UrlRow{"PortZero", "mqtt://h:0", "", 0, false, "port"},
                      UrlRow{"PortTooBig", "mqtt://h:65536", "", 0, false, "port"},
                      UrlRow{"PortNotANumber", "mqtt://h:x1", "", 0, false, "port"},
                      UrlRow{"EmptyPort", "mqtt://h:", "", 0, false, "port"},
                      UrlRow{"Path", "mqtt://h/topic", "", 0, false, "only a host and a port"},
                      UrlRow{"Credentials", "mqtt://user:pw@h", "", 0, false, "only a host and a port"},
                      UrlRow{"UnclosedBracket", "mqtt://[::1:1883", "", 0, false, "closing bracket"},
                      UrlRow{"JunkAfterBracket", "mqtt://[::1]x", "", 0, false, ":port"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
