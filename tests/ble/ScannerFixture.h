#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/IBeaconFrame.h"
#include "ble/TBBeacon.h"
#include "ble/TBBeaconScanner.h"
#include "central/CentralManager.h"
#include "central/Peripheral.h"
#include "central/simulated/SimulatedRadio.h"
#include "core/Number.h"
#include "core/Uuid.h"
#include "support/LogCapture.h"
#include "support/ProcessScope.h"
#include "support/VirtualTime.h"

// The scanner's world on a virtual clock: a scripted radio behind the central
// factory. Records what a scanner hands to its publish handler.
class ScannerTest : public ::testing::Test {
protected:
    struct Publication {
        double time;                    // seconds since the test started, to the millisecond
        std::vector<TBBeacon> beacons;  // copies of the published entries, in order
    };

    ScannerTest() { platform::CentralManager::setFactory(radio->factory()); }

    // Records every publication of the scanner.
    void recordPublications(TBBeaconScanner& scanner)
    {
        scanner.setPublishHandler([this](const TBBeaconScanner::BeaconList& beacons) {
            Publication publication{secondsSinceStart(), {}};
            for (const auto& beacon : beacons) {
                publication.beacons.push_back(*beacon);
            }
            published.push_back(std::move(publication));
        });
    }

    double secondsSinceStart() const
    {
        return std::round(platform::Seconds(time.clock().now() - start).count() * 1000.0) / 1000.0;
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
        radio->advertise(peripheral, IBeaconFrame{uuid(uuidTag), major, minor, -59}.advertisementData(),
                         platform::Number::numberWithInt(rssi));
        time.loop().drainPosted();
    }

    // Runs the main loop up to `seconds` after the start of the test.
    void advanceTo(double seconds) const { time.advanceTo(seconds); }

    const std::vector<Publication>& publications() const { return published; }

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
            values.push_back(static_cast<int>(beacon.RSSI()->longLongValue()));
        }
        return values;
    }

    ProcessScope process;
    LogCapture log;
    VirtualTime time;
    platform::TimePoint start = time.clock().now();
    std::shared_ptr<platform::SimulatedRadio> radio =
        std::make_shared<platform::SimulatedRadio>(platform::ManagerStatePoweredOn);
    std::vector<Publication> published;
};
