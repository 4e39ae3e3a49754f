#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/BeaconScanDataServerService.h"
#include "link/ChannelNames.h"
#include "message/BeaconScannerData.h"
#include "notify/inprocess/InProcessNotificationCenter.h"
#include "support/LogCapture.h"
#include "support/ProcessScope.h"
#include "support/VirtualTime.h"

// The link on a virtual clock with the in-process center; the test plays the
// companion by posting on the incoming channel and reading the center's posts.
class LinkTest : public ::testing::Test {
protected:
    LinkTest() { platform::NotificationCenter::setDistributedCenter(center); }

    static std::string control() { return std::string(channel::kBeaconFuncFromServer); }
    static std::string found() { return std::string(channel::kBeaconFoundFromServer); }
    static std::string incoming() { return std::string(channel::kBeaconFuncFromClient); }

    // The link, created on first use, with handlers that record each exit
    // request and how each liveness check ended.
    std::shared_ptr<BeaconScanDataServerService> link()
    {
        auto link = BeaconScanDataServerService::sharedServiceManagerWithServer();
        if (!link->exitHandler()) {
            link->setExitHandler([this](std::string_view why) {
                ++exitRequests;
                exitReasons.emplace_back(why);
            });
            link->setLivenessDecidedHandler([this](bool answered) { livenessChecks.push_back(answered); });
        }
        return link;
    }

    // The link at 300 s with both handshakes waiting: the first liveness
    // request and the first Bluetooth-off report have just gone out.
    std::shared_ptr<BeaconScanDataServerService> linkAwaitingAnswers()
    {
        auto service = link();
        advanceTo(300.0);
        service->sentFuncNotifyBLETurnOff_waitForAnswer();
        return service;
    }

    // Which of the two handshakes of linkAwaitingAnswers took an answer: an
    // unanswered liveness check asks again at 303 s, and an unanswered
    // Bluetooth-off report is repeated at 301 s.
    struct Answered {
        bool alive;
        bool turnOff;
    };
    Answered answeredHandshakes() const
    {
        advanceTo(303.0);
        return {std::ranges::count(requestTimes(), 303.0) == 0, std::ranges::count(turnOffTimes(), 301.0) == 0};
    }

    // Runs the main loop up to `seconds` after the start of the test, going
    // on past a cancelThread, which only stops the pending loop pass.
    void advanceTo(double seconds) const { time.advanceTo(seconds); }

    // Times (seconds since the start, to the millisecond) of the control
    // channel posts that carried `text`.
    std::vector<double> controlPostTimes(const std::optional<std::string>& text) const
    {
        std::vector<double> times;
        for (const auto& post : center->postsNamed(control())) {
            if (post.userInfo && post.userInfo->size() == 1 && post.userInfo->begin()->second == *text) {
                const double seconds = platform::Seconds(post.time - start).count();
                times.push_back(std::round(seconds * 1000.0) / 1000.0);
            }
        }
        return times;
    }

    std::vector<double> requestTimes() const
    {
        return controlPostTimes(BeaconScannerData::getSentJsonForVimaAliveReques());
    }
    std::vector<double> turnOffTimes() const { return controlPostTimes(BeaconScannerData::getSentJsonForBleTurnOff()); }

    // The companion posts userInfo on the incoming channel; the main loop
    // delivers it.
    void companionPosts(const std::optional<platform::Dictionary>& userInfo) const
    {
        center->postNotification(incoming(), std::nullopt, userInfo, true);
        time.loop().drainPosted();
    }
    void companionSends(std::uint64_t type) const
    {
        const auto payload = type == JsonDataTypeBeaconInfo ? std::optional<JsonValue>(JsonValue::array())
                                                            : std::nullopt;
        const auto text = BeaconScannerData::getSentJsonForType(type, payload);
        ASSERT_TRUE(text.has_value()) << type;
        companionPosts(platform::Dictionary{{incoming(), *text}});
    }

    // What the scanner posted: everything but the companion's own posts.
    std::vector<platform::InProcessNotificationCenter::Post> scannerPosts() const
    {
        auto posts = center->posts();
        std::erase_if(posts, [](const auto& post) { return post.name == incoming(); });
        return posts;
    }

    std::size_t cancelCount() const { return exitRequests; }

    std::size_t exitRequests = 0;
    // Whether each liveness check that ended was answered, in order.
    std::vector<bool> livenessChecks;
    std::vector<std::string> exitReasons;
    ProcessScope scope;
    LogCapture log;
    VirtualTime time;
    platform::TimePoint start = time.clock().now();
    std::shared_ptr<platform::InProcessNotificationCenter> center =
        std::make_shared<platform::InProcessNotificationCenter>();
};
