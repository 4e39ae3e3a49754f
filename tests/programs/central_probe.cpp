// Drives the product's Bluetooth central the way the beacon scanner does and
// prints every event as one line on standard output:
//   state <code>
//   discovery id=<UUID> name=<name or -> data=<manufacturer bytes, hex, or -> rssi=<dBm>
// A powered-on state starts a scan, a powered-off state stops it. Options:
//   --timeout <seconds>  run at most this long (default 60)
//   --restart <seconds>  restart a running scan this often, as the scanner does
//   --allow-duplicates   scan with the allow-duplicates option
//   --ibeacon-frames     report a peripheral for its iBeacon frames only, as
//                        the scanner's central does
// A line "restart" on standard input restarts a running scan at once.
// SIGTERM or SIGINT ends it with status 0.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <unistd.h>

#include <fmt/format.h>

#include "ble/IBeaconFrame.h"
#include "central/CentralManager.h"
#include "central/bluez/BlueZCentralManager.h"
#include "core/RunLoop.h"
#include "core/TerminationSignals.h"

namespace {

std::string hex(const platform::Bytes& bytes)
{
    std::string text;
    for (const auto byte : bytes) {
        text += fmt::format("{:02x}", byte);
    }
    return text;
}

void emit(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::optional<platform::Dictionary> scanOptions;

void restartScan(platform::CentralManager& central)
{
    if (central.isScanning()) {
        central.stopScan();
        central.scanForPeripheralsWithServices(std::nullopt, scanOptions);
    }
}

class PrintingDelegate : public platform::CentralManagerDelegate {
public:
    void centralManagerDidUpdateState(platform::CentralManager& central) override
    {
        emit(fmt::format("state {}", static_cast<std::int64_t>(central.state())));
        if (central.state() == platform::ManagerStatePoweredOn) {
            central.scanForPeripheralsWithServices(std::nullopt, scanOptions);
        } else if (central.state() == platform::ManagerStatePoweredOff) {
            central.stopScan();
        }
    }

    void centralManagerDidDiscoverPeripheral(platform::CentralManager&,
                                             const std::shared_ptr<platform::Peripheral>& peripheral,
                                             const platform::Dictionary& advertisementData,
                                             const std::optional<platform::Number>& RSSI) override
    {
        std::string data = "-";
        if (auto it = advertisementData.find(platform::CBAdvertisementDataManufacturerDataKey);
            it != advertisementData.end() && it->second.is<platform::Bytes>()) {
            data = hex(*it->second.get<platform::Bytes>());
        }
        emit(fmt::format("discovery id={} name={} data={} rssi={}", peripheral->identifier().UUIDString(),
                         peripheral->name().value_or("-"), data, RSSI ? RSSI->description() : "-"));
    }
};

double option(int argc, char** argv, std::string_view name, double fallback)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (argv[i] == name) {
            return std::atof(argv[i + 1]);
        }
    }
    return fallback;
}

bool flag(int argc, char** argv, std::string_view name)
{
    for (int i = 1; i < argc; ++i) {
        if (argv[i] == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const double timeout = option(argc, argv, "--timeout", 60.0);
    const double restart = option(argc, argv, "--restart", 0.0);
    auto& loop = platform::RunLoop::main();
    TerminationSignals signals(loop, [&loop] { loop.stop(); });
    if (flag(argc, argv, "--allow-duplicates")) {
        scanOptions = platform::Dictionary{{platform::CBCentralManagerScanOptionAllowDuplicatesKey, true}};
    }

    platform::BlueZCentralManager::ReportedData reported;
    if (flag(argc, argv, "--ibeacon-frames")) {
        reported = [](std::span<const std::uint8_t> data) { return IBeaconFrame::parse(data).has_value(); };
    }
    platform::CentralManager::setFactory(platform::BlueZCentralManager::factory(reported));
    auto delegate = std::make_shared<PrintingDelegate>();
    std::unique_ptr<platform::CentralManager> central;
    // Made on a worker, as the beacon scanner's initialiser does.
    std::thread worker([&central, &delegate] { central = platform::CentralManager::initWithDelegate(delegate); });
    worker.join();
    central->start();

    std::shared_ptr<platform::Timer> restartTimer;
    if (restart > 0.0) {
        restartTimer = loop.scheduleTimer(restart, true, [&central](platform::Timer&) { restartScan(*central); });
    }
    std::string input;
    platform::Registration commands;
    commands = loop.addFdSource(STDIN_FILENO, [&](short) {
        char chunk[256];
        const auto n = ::read(STDIN_FILENO, chunk, sizeof chunk);
        input.append(chunk, n > 0 ? static_cast<std::size_t>(n) : 0);
        for (auto end = input.find('\n'); end != std::string::npos; end = input.find('\n')) {
            if (input.compare(0, end, "restart") == 0) {
                restartScan(*central);
            }
            input.erase(0, end + 1);
        }
        if (n <= 0) {
            commands.cancel();
        }
    });
    loop.runFor(timeout);
    central.reset();
    return 0;
}
