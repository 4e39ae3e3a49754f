/*
 * Drives a real MqttClient over loopback sockets while a virtual clock takes the place of waiting.
 * The client is pointed at a port without a listener or at a FakeBroker on the same run loop,
 * started, and then carried along by runUntil. What it reports through its callbacks and what the
 * broker recorded are compared with the expected retry times, wording and messages. In each test
 * the clock, the broker and the recorders are declared before the client, so they outlive it.
 */
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "FakeBroker.h"
#include "mqtt/MqttClient.h"
#include "support/VirtualTime.h"

using platform::BrokerUrl;
using platform::MqttClient;
using platform::MqttMessage;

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
    // The port field is in network byte order and still readable after the socket is closed.
    return ntohs(address.sin_port);
}

MqttClient::Settings settingsFor(const std::string& url)
{
    MqttClient::Settings settings;
    // Dereferenced without a check, so the address passed in must be one that parses.
    settings.url = *BrokerUrl::parse(url, nullptr);
    settings.clientId = "test";
    return settings;
}

// What the client said, stamped with the virtual time.
struct Said {
    std::vector<std::pair<double, std::string>> warnings;
    std::optional<std::string> fatal;

    // The first callback stays empty. The other two keep a pointer to this object and a reference
    // to the clock, so both must outlive the client.
    MqttClient::Events events(const VirtualTime& time)
    {
        return {{},
                [this, &time](const std::string& line) { warnings.emplace_back(time.elapsed(), line); },
                [this](const std::string& reason) { fatal = reason; }};
    }
};

// The loop's wake-ups. A client that spins keeps the virtual clock from
// moving on, so past a bound the loop is stopped and the test fails.
class WakeUps {
public:
    // Far above the 200 wake-ups the fault test allows, so it only ends a run that has already
    // failed.
    static constexpr int kBound = 5000;

    explicit WakeUps(platform::RunLoop& loop)
        : observer_(loop.addObserver(platform::kRunLoopAfterWaiting, true, [this, &loop](platform::RunLoopActivity) {
              // stop() ends the current run, and the count left above the bound is what makes the
              // test fail afterwards.
              if (++count_ > kBound) {
                  loop.stop();
              }
          }))
    {
    }
    int count() const { return count_; }

private:
    int count_ = 0;
    // Declared after the count, so it is destroyed first and no callback can reach a count that is
    // gone.
    platform::Registration observer_;
};

std::vector<std::string> shown(const std::vector<MqttMessage>& messages)
{
    std::vector<std::string> lines;
    for (const auto& m : messages) {
        lines.push_back(m.topic + "=" + m.payload + (m.retain ? " (retained)" : ""));
    }
    return lines;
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
    // start() returns a problem or nothing; an absent broker is not a problem at this point.
    ASSERT_FALSE(client.start().has_value());
    // Publishing without a connection must be possible and must not disturb the retries.
    client.publish({"a/b", "kept while away", false});
    // Attempts fall at 0, 1, 3 and 7 seconds, and the next would come at 7 + 8 = 15, so stopping
    // at 14.5 leaves exactly four notes.
    time.runUntil(14.5);

    ASSERT_EQ(notes.size(), 4U);
    const std::vector<std::pair<double, const char*>> expected = {{0, "1 s"}, {1, "2 s"}, {3, "4 s"}, {7, "8 s"}};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(notes[i].first, expected[i].first, 0.01) << notes[i].second;
        // Position 0 means the line begins with this text, not merely that it contains it.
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
    // The file is checked before the loop has run at all, so the problem comes from start() and
    // not from a failed connection.
    const auto problem = client.start();
    ASSERT_TRUE(problem.has_value());
    EXPECT_NE(problem->find("cannot read the CA file /nonexistent/ca.pem"), std::string::npos) << *problem;
}

// Faults of brokers and networks that no setting decides: each attempt
// fails, is named in words, and is made again after the growing wait,
// without the loop waking more than its timers ask.
struct Fault {
    const char* name;
    const char* scheme;
    FakeBroker::Behaviour behaviour;
    int connackCode;
    const char* reason;
};

class MqttClientFault : public testing::TestWithParam<Fault> {};

TEST_P(MqttClientFault, IsTriedAgainAfterTheBackoffWithoutASpin)
{
    const Fault& fault = GetParam();
    VirtualTime time;
    WakeUps wakeUps(time.loop());
    FakeBroker broker(time.loop(), fault.behaviour, fault.connackCode);
    Said said;
    MqttClient client(time.loop(), settingsFor(fmt::format("{}://127.0.0.1:{}", fault.scheme, broker.port())),
                      said.events(time));
    ASSERT_FALSE(client.start().has_value());
    // Long enough for three silent attempts: the first gives up at 10 s, the second runs from 11
    // to 21, and the third from 23 to 33.
    time.runUntil(40);

    // A spinning client is caught here first, since the warnings of a run that was stopped early
    // would mislead.
    ASSERT_LT(wakeUps.count(), 200) << "a spin";
    EXPECT_FALSE(said.fatal.has_value()) << *said.fatal;
    ASSERT_GE(said.warnings.size(), 3U);
    const char* delays[] = {"1 s", "2 s", "4 s"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& line = said.warnings[i].second;
        EXPECT_NE(line.find(fault.reason), std::string::npos) << line;
        EXPECT_NE(line.find(std::string("trying again in ") + delays[i]), std::string::npos) << line;
        // The C library's wording for an error number it does not know, which would tell a user
        // nothing.
        EXPECT_EQ(line.find("Unknown error"), std::string::npos) << line;
    }
    // Each warning needs a connection that reached the broker. There may be one more, because an
    // attempt can still be under way at 40 s.
    EXPECT_GE(broker.connections(), static_cast<int>(said.warnings.size()));
}

// A silent broker holds an attempt until the 10 s limit, while the other faults end it early. In
// the TLS rows the client's first handshake bytes are the read after which the broker closes or
// stays quiet.
INSTANTIATE_TEST_SUITE_P(
    Faults, MqttClientFault,
    testing::Values(
        Fault{"BrokerNeverAnswersConnect", "mqtt", FakeBroker::Behaviour::Silent, 0, "no answer within 10 s"},
        Fault{"BrokerClosesAtOnce", "mqtt", FakeBroker::Behaviour::CloseOnFirstRead, 0, "closed the connection"},
        Fault{"BrokerUnavailable", "mqtt", FakeBroker::Behaviour::Answer, 3, "refused the connection"},
        Fault{"TlsHandshakeCutShort", "mqtts", FakeBroker::Behaviour::CloseOnFirstRead, 0, "TLS handshake was cut short"},
        Fault{"TlsHandshakeNeverAnswered", "mqtts", FakeBroker::Behaviour::Silent, 0, "no answer within 10 s"}),
    [](const testing::TestParamInfo<Fault>& info) { return std::string(info.param.name); });

TEST(MqttClient, PublishesWhatItHoldsRetainedAgainAtEveryConnection)
{
    VirtualTime time;
    FakeBroker broker(time.loop(), FakeBroker::Behaviour::Answer);
    auto settings = settingsFor("mqtt://127.0.0.1:" + std::to_string(broker.port()));
    // Sent first on every connection, ahead of whatever was published before it was made.
    settings.online = {"node/status", "online", true};
    MqttClient client(time.loop(), settings, {});
    ASSERT_FALSE(client.start().has_value());
    // Published before the loop has run, so it has to wait for the connection.
    client.publish({"node/presence/a", "home", true});
    time.runUntil(0.5);
    ASSERT_TRUE(client.isConnected());
    client.publish({"node/presence/b", "home", true});
    client.publish({"node/report/a", "1.0", false});
    // The same topic as before with a new value. Both are sent on this connection, but only the
    // later one is repeated on the next.
    client.publish({"node/presence/a", "not_home", true});
    time.runUntil(1);

    // A broker restarted without persistence: what it held retained is gone.
    broker.dropConnections();
    // The connection is lost at 1 s and the first retry waits one second, so at 1.5 the client is
    // still away.
    time.runUntil(1.5);
    ASSERT_FALSE(client.isConnected());
    // In MQTT an empty retained payload removes what the broker holds for the topic.
    client.publish({"node/presence/b", "", true});
    client.publish({"node/report/a", "2.0", false});
    // Past the retry at about 2 s, so the clear and the report have been delivered on the second
    // connection.
    time.runUntil(4);
    ASSERT_TRUE(client.isConnected());
    broker.dropConnections();
    time.runUntil(8);
    ASSERT_TRUE(client.isConnected());

    const std::vector<std::vector<std::string>> expected = {
        {"node/status=online (retained)", "node/presence/a=home (retained)", "node/presence/b=home (retained)",
         "node/report/a=1.0", "node/presence/a=not_home (retained)"},
        // The latest of each retained topic, a clear made while away, then
        // what waited in the queue.
        {"node/status=online (retained)", "node/presence/a=not_home (retained)", "node/presence/b= (retained)",
         "node/report/a=2.0"},
        // The clear was delivered; reports are not published again.
        {"node/status=online (retained)", "node/presence/a=not_home (retained)"},
    };
    // An assertion, because the loop below indexes one recorded list for each expected connection.
    ASSERT_EQ(broker.connections(), 3);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(shown(broker.published()[i]), expected[i]) << "connection " << i + 1;
    }
}

TEST(MqttClient, RefusesInWordsAClientIdTheLibraryWouldRefuse)
{
    // The literal is split after \xbc because the c that follows is a hex digit and would be read
    // as part of the escape. The length for std::string keeps the NUL inside the text. 65536 is
    // one more than the two-byte length field of an MQTT string can express.
    const std::vector<std::pair<std::string, bool>> rows = {
        {"beacon-scanner-kitchen", false},     {"beacon-scanner-k\xc3\xbc" "che", false},
        {"beacon-scanner-bad\x01room", true}, {std::string("a\0b", 3), true},
        {"beacon-scanner-\xff", true},         {std::string(65536, 'a'), true},
    };
    for (const auto& [id, refused] : rows) {
        // Cut to 40 characters so that the longest id does not flood the message.
        EXPECT_EQ(MqttClient::clientIdProblem(id).has_value(), refused) << id.substr(0, 40);
    }
    VirtualTime time;
    auto settings = settingsFor("mqtt://127.0.0.1:" + std::to_string(closedPort()));
    settings.clientId = "beacon-scanner-bad\x01room";
    MqttClient client(time.loop(), settings, {});
    const auto problem = client.start();
    ASSERT_TRUE(problem.has_value());
    // The control byte appears as the four characters \x01, so the message itself stays printable.
    EXPECT_NE(problem->find("the client id \"beacon-scanner-bad\\x01room\""), std::string::npos) << *problem;
}

}  // namespace
