#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "link/BeaconScanDataServerService.h"
#include "link/ChannelNames.h"
#include "platform/CentralManager.h"
#include "platform/InProcessNotificationCenter.h"
#include "platform/Number.h"
#include "platform/Peripheral.h"
#include "platform/SimulatedRadio.h"
#include "platform/Uuid.h"
#include "service/BeaconScanService.h"
#include "support/LogCapture.h"
#include "support/VirtualTime.h"

// The scanner's world on a virtual clock: a scripted radio behind the central
// factory and the in-process center behind the companion link. Reads back
// what was published on the beacon-found channel.
class ScannerTest : public ::testing::Test {
protected:
    struct Publication {
        double time;                          // seconds since the test started, to the millisecond
        std::vector<nlohmann::json> beacons;  // the beacon dictionaries, in order
    };

    ScannerTest()
    {
        platform::CentralManager::setFactory(radio->factory());
        platform::NotificationCenter::setDistributedCenter(center);
    }

    ~ScannerTest() override
    {
        BeaconScanService::removeBeaconScanService();
        BeaconScanDataServerService::removeServiceManager();
        platform::CentralManager::setFactory(nullptr);
        platform::NotificationCenter::setDistributedCenter(nullptr);
    }

    static platform::Uuid uuid(std::uint8_t last)
    {
        platform::Uuid::Bytes bytes{};
        bytes[0] = 0xB9;
        bytes[15] = last;
        return platform::Uuid(bytes);
    }

    // One advertisement of the beacon (uuid(uuidTag), major, minor), delivered.
    void advertise(std::uint8_t uuidTag, std::uint16_t major, std::uint16_t minor, int rssi,
                   std::optional<std::string> name = std::nullopt) const
    {
        auto peripheral =
            std::make_shared<platform::Peripheral>(uuid(static_cast<std::uint8_t>(0x80 | uuidTag)), std::move(name));
        radio->advertise(peripheral,
                         platform::SimulatedRadio::iBeaconAdvertisementData(uuid(uuidTag), major, minor, -59),
                         platform::Number::numberWithInt(rssi));
        time.loop().drainPosted();
    }

    // Runs the main loop up to `seconds` after the start of the test.
    void advanceTo(double seconds) const
    {
        while (time.elapsed() < seconds) {
            time.runUntil(seconds);
        }
    }

    std::vector<Publication> publications() const
    {
        const std::string name(channel::kBeaconFoundFromServer);
        std::vector<Publication> result;
        for (const auto& post : center->postsNamed(name)) {
            Publication publication{std::round(platform::Seconds(post.time - start).count() * 1000.0) / 1000.0, {}};
            const auto* text = post.userInfo ? post.userInfo->at(name).get<std::string>() : nullptr;
            EXPECT_NE(text, nullptr);
            if (text != nullptr) {
                const auto envelope = nlohmann::json::parse(*text);
                EXPECT_EQ(envelope.at("json_type"), "json_type_beaconInfo");
                for (const auto& beacon : nlohmann::json::parse(envelope.at("json_data").get<std::string>())) {
                    publication.beacons.push_back(beacon);
                }
            }
            result.push_back(std::move(publication));
        }
        return result;
    }

    std::vector<double> publicationTimes() const
    {
        std::vector<double> times;
        for (const auto& publication : publications()) {
            times.push_back(publication.time);
        }
        return times;
    }

    static std::vector<int> rssis(const Publication& publication)
    {
        std::vector<int> values;
        for (const auto& beacon : publication.beacons) {
            values.push_back(beacon.at("RSSI").get<int>());
        }
        return values;
    }

    LogCapture log;
    VirtualTime time;
    platform::TimePoint start = time.clock().now();
    std::shared_ptr<platform::SimulatedRadio> radio =
        std::make_shared<platform::SimulatedRadio>(platform::ManagerStatePoweredOn);
    std::shared_ptr<platform::InProcessNotificationCenter> center =
        std::make_shared<platform::InProcessNotificationCenter>();
};
