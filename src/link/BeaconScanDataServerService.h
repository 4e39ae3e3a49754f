#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/LogRateLimiter.h"
#include "core/ProcessWide.h"
#include "core/Timer.h"
#include "core/Value.h"
#include "link/HeapTrim.h"
#include "link/RepeatingRequest.h"
#include "message/JsonDataType.h"
#include "notify/NotificationCenter.h"

// The link to the companion app: posts the scanner's messages on the two
// outgoing channels, listens on the incoming one, and runs the two handshakes
// (the companion's liveness every 300 s, the acknowledgement of Bluetooth off).
// One per process; everything but creation and removal runs on the main thread.
class BeaconScanDataServerService : public std::enable_shared_from_this<BeaconScanDataServerService> {
    struct Passkey {
        explicit Passkey() = default;
    };

public:
    // Creates the link on first use: registers for the incoming channel and
    // arms the liveness check on the calling thread's run loop.
    static std::shared_ptr<BeaconScanDataServerService> sharedServiceManagerWithServer();
    static void removeServiceManager();
    // The link that registered with observer as its token, while it is the
    // one held; none otherwise (this never creates a link).
    static std::shared_ptr<BeaconScanDataServerService> instanceForObserver(const void* observer);

    explicit BeaconScanDataServerService(Passkey);
    ~BeaconScanDataServerService();
    BeaconScanDataServerService(const BeaconScanDataServerService&) = delete;
    BeaconScanDataServerService& operator=(const BeaconScanDataServerService&) = delete;

    // What ends the process: called on the companion's exit request and when
    // the liveness check gives up, with why. Installed by whoever runs the
    // process.
    using ExitHandler = std::function<void(std::string_view why)>;
    const ExitHandler& exitHandler() const { return exitHandler_; }
    void setExitHandler(ExitHandler handler) { exitHandler_ = std::move(handler); }
    void requestExit(std::string_view why);
    // Told how each liveness check ends: answered, or given up.
    using LivenessHandler = std::function<void(bool answered)>;
    void setLivenessDecidedHandler(LivenessHandler handler) { livenessDecided_ = std::move(handler); }

    // What bounds the log of received messages (made on first use, on the
    // main loop).
    platform::LogRateLimiter& receivedLines();

    void sentNotificationDistributedCenter_beaconFunc(const std::optional<std::string>& text);
    void sentNotificationDistributedCenter_beaconFound(const std::optional<std::string>& text);
    void startDistributedCenter_beaconFunc_server();
    void stopDistributedCenter();

    void sentFuncNotify_BLE_TurnOn();
    void sentFuncNotify_BLE_TurnOff();
    void sentFuncNotify_BLE_Unsupported();
    void sentFuncNotify_BleScanner_Exit();
    void sentFuncNotify_BLE_Request_Vima_Alive();
    void sentFuncNotify_BLE_Alive_Answer_Vima();

    void startCheckClientAliveTimer();
    void stopCheckClientAliveTimer();
    void sentFuncNotifyRequestVimaAlive_waitForAnswer();
    void waitForVimaAliveAnswerFromClient();
    void stopRepeatSentAliveTimer();
    void sentFuncNotifyBLETurnOff_waitForAnswer();
    void waitForBleTurnOFFAnswerFromClient();
    void stopRepeatSentBleTurnOffTimer();

private:
    friend void DistributedCenterCallback_beaconFunc_server(platform::NotificationCenter* center, const void* observer,
                                                            const std::string& name,
                                                            const std::optional<std::string>& object,
                                                            const std::optional<platform::Dictionary>& userInfo);

    static void post(std::string_view channelName, std::string_view label, const std::optional<std::string>& text);
    // Logs the message under its name, then posts it on the control channel.
    void sendControl(std::string_view name, const std::optional<std::string>& text);
    // Handles one notification of the incoming channel and tells what kind
    // of message it was, as its repetitions are counted in the log.
    std::string_view receive(const std::optional<platform::Dictionary>& userInfo);
    void dispatch(JsonDataType type);
    // How the two handshakes repeat their request and end.
    RepeatingRequest::Round bleTurnOffRound();
    RepeatingRequest::Round livenessRound();
    // Tells how a liveness check ended, and gives up on a companion that
    // left it unanswered.
    void livenessCheckEnded(bool answered);

    static platform::ProcessWide<BeaconScanDataServerService> instantServerService;

    RepeatingRequest bleTurnOffReport_;
    bool isBleTurnOff_ = false;
    std::shared_ptr<platform::Timer> requestVimaAliveTimer_;
    RepeatingRequest vimaAliveRequest_;
    // Nothing sets it: the answer alone ends a liveness round.
    bool isClientVimaAlive_ = false;
    ExitHandler exitHandler_;
    LivenessHandler livenessDecided_;
    std::unique_ptr<platform::LogRateLimiter> receivedLines_;
    // Returns the heap that received texts took, once they add up.
    HeapTrim receivedTexts_;
};

// Receives the companion's notifications on the incoming channel. Anything any
// process of the user posts under that name arrives here, so every value is
// checked before use.
void DistributedCenterCallback_beaconFunc_server(platform::NotificationCenter* center, const void* observer,
                                                 const std::string& name, const std::optional<std::string>& object,
                                                 const std::optional<platform::Dictionary>& userInfo);
