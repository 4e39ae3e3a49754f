#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "mqtt/MqttClient.h"
#include "support/VirtualTime.h"

using platform::BrokerUrl;
using platform::MqttClient;

namespace {

// A loopback port nobody listens on: bound once, then released.
int closedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

MqttClient::Settings settingsFor(const std::string& url)
{
    MqttClient::Settings settings;
    settings.url = *BrokerUrl::parse(url, nullptr);
    settings.clientId = "test";
    return settings;
}

TEST(MqttClient, TriesAnAbsentBrokerAgainAfterOneTwoFourAndEightSeconds)
{
    VirtualTime time;
    std::vector<std::pair<double, std::string>> notes;
    bool fatal = false;
    const std::string url = "mqtt://127.0.0.1:" + std::to_string(closedPort());
    MqttClient client(time.loop(), settingsFor(url),
                      {{}, [&](const std::string& line) { notes.emplace_back(time.elapsed(), line); },
                       [&](const std::string&) { fatal = true; }});
    ASSERT_FALSE(client.start().has_value());
    client.publish({"a/b", "kept while away", false});
    time.runUntil(14.5);

    ASSERT_EQ(notes.size(), 4U);
    const std::vector<std::pair<double, const char*>> expected = {{0, "1 s"}, {1, "2 s"}, {3, "4 s"}, {7, "8 s"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(notes[i].first, expected[i].first, 0.01) << notes[i].second;
        EXPECT_EQ(notes[i].second.find("cannot reach the broker " + BrokerUrl::parse(url, nullptr)->text()), 0U)
            << notes[i].second;
        EXPECT_NE(notes[i].second.find(std::string("trying again in ") + expected[i].second), std::string::npos)
            << notes[i].second;
    }
    EXPECT_FALSE(fatal) << "an absent broker is waited for";
    EXPECT_FALSE(client.isConnected());
}

TEST(MqttClient, AnUnreadableCaFileIsRefusedAtStart)
{
    VirtualTime time;
    auto settings = settingsFor("mqtts://127.0.0.1:" + std::to_string(closedPort()));
    settings.caFile = "/nonexistent/ca.pem";
    MqttClient client(time.loop(), settings, {});
    const auto problem = client.start();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("cannot read the CA file /nonexistent/ca.pem"), std::string::npos) << *problem;
}

}  // namespace
