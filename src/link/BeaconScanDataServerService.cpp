#include "link/BeaconScanDataServerService.h"

#include "contract/ScannerContract.h"
#include "core/Log.h"
#include "core/LogHold.h"
#include "core/RunLoop.h"
#include "link/ChannelNames.h"
#include "link/MessageUserInfo.h"
#include "message/BeaconScannerData.h"

using platform::Dictionary;
using platform::Log;
using platform::NotificationCenter;
using platform::Timer;

namespace {

constexpr double kCheckClientAliveInterval = 300.0;
constexpr double kRepeatSentAliveInterval = 3.0;
constexpr double kRepeatSentBleTurnOffInterval = 1.0;
// Requests (or reports) in one round, the first included.
constexpr std::int32_t kMaxSent = 3;
// Memory taken by texts adding up to this much, one large text or a flood of
// small ones, is handed back to the system once they are gone; the allocator
// would otherwise keep it for the rest of the run.
constexpr std::size_t kLargeTextBytes = 64 * 1024;

// How the log prints an absent text or dictionary.
constexpr std::string_view kNull = "(null)";

std::string_view textOrNull(const std::optional<std::string>& text)
{
    return text ? std::string_view(*text) : kNull;
}

// The companion's message text, or none when userInfo is not the expected
// one entry of non-empty text under the incoming channel's name.
std::optional<std::string> incomingText(const std::optional<Dictionary>& userInfo)
{
    auto text = MessageUserInfo::text(userInfo, std::string(channel::kBeaconFuncFromClient));
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return text;
}

// The size of the text under the incoming channel's name; 0 for none.
std::size_t incomingTextSize(const std::optional<Dictionary>& userInfo)
{
    const auto* text = MessageUserInfo::textIn(userInfo, std::string(channel::kBeaconFuncFromClient));
    return text ? text->size() : 0;
}

// How the log counts messages of a kind it does not write each time.
std::string_view kindName(JsonDataType type)
{
    switch (type) {
    case JsonDataTypeVimaExit: return "exit requests";
    case JsonDataTypeVimaAliveAnswer: return "liveness answers";
    case JsonDataTypeBleScannerAliveRequest: return "liveness requests";
    case JsonDataTypeBluetoothTurnOffAnswer: return "Bluetooth-off answers";
    case JsonDataTypeBluetoothTurnOnAnswer: return "Bluetooth-on answers";
    default: return "messages of the scanner's own kinds";
    }
}

}  // namespace

platform::ProcessWide<BeaconScanDataServerService> BeaconScanDataServerService::instantServerService;

std::shared_ptr<BeaconScanDataServerService> BeaconScanDataServerService::sharedServiceManagerWithServer()
{
    return instantServerService.getOrMake([] {
        auto service = std::make_shared<BeaconScanDataServerService>(Passkey{});
        service->startDistributedCenter_beaconFunc_server();
        service->startCheckClientAliveTimer();
        return service;
    });
}

void BeaconScanDataServerService::removeServiceManager()
{
    // A handshake still running keeps the instance until its own last tick;
    // otherwise it is destroyed once the lock is released.
    instantServerService.remove([](BeaconScanDataServerService& service) {
        service.stopDistributedCenter();
        service.stopCheckClientAliveTimer();
    });
}

std::shared_ptr<BeaconScanDataServerService> BeaconScanDataServerService::instanceForObserver(const void* observer)
{
    auto held = instantServerService.get();
    return held.get() == observer ? held : nullptr;
}

BeaconScanDataServerService::~BeaconScanDataServerService()
{
    // The liveness-check timer's action holds this instance weakly, so it can
    // outlive it; the repeat timers hold it strongly and are over by now.
    stopCheckClientAliveTimer();
}

BeaconScanDataServerService::BeaconScanDataServerService(Passkey)
    : bleTurnOffReport_(kRepeatSentBleTurnOffInterval, kMaxSent, bleTurnOffRound()),
      vimaAliveRequest_(kRepeatSentAliveInterval, kMaxSent, livenessRound()),
      receivedTexts_(kLargeTextBytes)
{
}

RepeatingRequest::Round BeaconScanDataServerService::bleTurnOffRound()
{
    return {.repeat =
                [this](std::int32_t sent) {
                    Log::info("[ble scanner] wait for client answer, nSentBleTurnOff = {}, isBleTurnOff = {}", sent,
                              Log::YESNO(isBleTurnOff_));
                    sentFuncNotify_BLE_TurnOff();
                },
            .wanted = [this] { return isBleTurnOff_; },
            .ended = {}};
}

RepeatingRequest::Round BeaconScanDataServerService::livenessRound()
{
    return {.repeat =
                [this](std::int32_t sent) {
                    Log::info("[ble scanner] wait for client answer, nSentRequestVimaAlive = {}, "
                              "isClientVimaAlive = {}",
                              sent, Log::YESNO(isClientVimaAlive_));
                    sentFuncNotify_BLE_Request_Vima_Alive();
                },
            .wanted = [this] { return !isClientVimaAlive_; },
            .ended = [this](bool answered) { livenessCheckEnded(answered || isClientVimaAlive_); }};
}

void BeaconScanDataServerService::post(std::string_view channelName, std::string_view label,
                                       const std::optional<std::string>& text)
{
    const std::string name(channelName);
    const Dictionary userInfo = MessageUserInfo::withText(name, text);
    Log::info("[IPC] sent : {}, userInfo={}", label, Log::lines(platform::describe(userInfo)));
    if (auto center = NotificationCenter::getDistributedCenter()) {
        center->postNotification(name, std::nullopt, userInfo, true);
    }
}

void BeaconScanDataServerService::sentNotificationDistributedCenter_beaconFunc(const std::optional<std::string>& text)
{
    post(channel::kBeaconFuncFromServer, "beacon func", text);
}

void BeaconScanDataServerService::sentNotificationDistributedCenter_beaconFound(const std::optional<std::string>& text)
{
    post(channel::kBeaconFoundFromServer, "beacon info", text);
}

void BeaconScanDataServerService::startDistributedCenter_beaconFunc_server()
{
    // The instance is the observer token so that stopDistributedCenter can
    // name the registration it removes.
    if (auto center = NotificationCenter::getDistributedCenter()) {
        center->addObserver(this, &DistributedCenterCallback_beaconFunc_server,
                            std::string(channel::kBeaconFuncFromClient), std::nullopt,
                            platform::NotificationSuspensionBehavior::DeliverImmediately);
    }
}

void BeaconScanDataServerService::stopDistributedCenter()
{
    if (auto center = NotificationCenter::getDistributedCenter()) {
        center->removeEveryObserver(this);
    }
}

void BeaconScanDataServerService::sendControl(std::string_view name, const std::optional<std::string>& text)
{
    Log::info("[ble scanner] sent {} = {}", name, Log::lines(textOrNull(text)));
    sentNotificationDistributedCenter_beaconFunc(text);
}

void BeaconScanDataServerService::sentFuncNotify_BLE_TurnOn()
{
    isBleTurnOff_ = false;
    sendControl("BLE_TurnOn", BeaconScannerData::getSentJsonForBleTurnOn());
}

void BeaconScanDataServerService::sentFuncNotify_BLE_TurnOff()
{
    sendControl("BLE_TurnOff", BeaconScannerData::getSentJsonForBleTurnOff());
}

void BeaconScanDataServerService::sentFuncNotify_BLE_Unsupported()
{
    sendControl("BLE_Unsupported", BeaconScannerData::getSentJsonForBleUnsupported());
}

void BeaconScanDataServerService::sentFuncNotify_BleScanner_Exit()
{
    sendControl("BleScanner_Exit", BeaconScannerData::getSentJsonForBleScannerExit());
}

void BeaconScanDataServerService::sentFuncNotify_BLE_Request_Vima_Alive()
{
    sendControl("BLE_Request_Vima_Alive", BeaconScannerData::getSentJsonForVimaAliveReques());
}

void BeaconScanDataServerService::sentFuncNotify_BLE_Alive_Answer_Vima()
{
    sendControl("BLE_Alive_Answer_Vima", BeaconScannerData::getSentJsonForBleScannerAliveAnswer());
}

void BeaconScanDataServerService::startCheckClientAliveTimer()
{
    Log::info("[ble scanner] checkClientAliveTimer, interval={}", static_cast<int>(kCheckClientAliveInterval));
    stopCheckClientAliveTimer();
    // Held weakly: this timer never ends by itself, and a strong hold would
    // keep the instance alive for as long as the timer.
    requestVimaAliveTimer_ = Timer::scheduledTimerWithTimeInterval(
        kCheckClientAliveInterval, true, [weak = weak_from_this()](Timer&) {
            if (auto self = weak.lock()) {
                self->sentFuncNotifyRequestVimaAlive_waitForAnswer();
            }
        });
}

void BeaconScanDataServerService::stopCheckClientAliveTimer()
{
    if (requestVimaAliveTimer_) {
        requestVimaAliveTimer_->invalidate();
    }
}

void BeaconScanDataServerService::sentFuncNotifyRequestVimaAlive_waitForAnswer()
{
    isClientVimaAlive_ = false;
    vimaAliveRequest_.start();
    sentFuncNotify_BLE_Request_Vima_Alive();
    waitForVimaAliveAnswerFromClient();
}

void BeaconScanDataServerService::waitForVimaAliveAnswerFromClient()
{
    Log::info("[ble scanner] waitForVimaAliveAnswerFromClient");
    // Held strongly, so that a round already running ends at its own last
    // tick even if the link is removed meanwhile; that tick releases it.
    vimaAliveRequest_.awaitAnswer(shared_from_this());
}

void BeaconScanDataServerService::livenessCheckEnded(bool answered)
{
    if (livenessDecided_) {
        livenessDecided_(answered);
    }
    if (!answered) {
        requestExit("the companion left 3 liveness requests in a row unanswered");
    }
}

void BeaconScanDataServerService::stopRepeatSentAliveTimer()
{
    vimaAliveRequest_.cancel();
}

void BeaconScanDataServerService::sentFuncNotifyBLETurnOff_waitForAnswer()
{
    isBleTurnOff_ = true;
    bleTurnOffReport_.start();
    sentFuncNotify_BLE_TurnOff();
    waitForBleTurnOFFAnswerFromClient();
}

void BeaconScanDataServerService::waitForBleTurnOFFAnswerFromClient()
{
    Log::info("[ble scanner] waitForBleTurnOFFAnswerFromClient");
    // Held strongly for the same reason as the liveness repeat timer.
    bleTurnOffReport_.awaitAnswer(shared_from_this());
}

void BeaconScanDataServerService::stopRepeatSentBleTurnOffTimer()
{
    bleTurnOffReport_.cancel();
}

// Handles one notification of the incoming channel and tells what kind of
// message it was, as its repetitions are counted in the log.
std::string_view BeaconScanDataServerService::receive(const std::optional<Dictionary>& userInfo)
{
    Log::trace("DistributedCenterCallback_beaconFunc_server");
    const std::size_t size = incomingTextSize(userInfo);
    receivedTexts_.received(size);
    if (size > contract::kMaxMessageTextBytes) {
        Log::warning("[IPC] receive : beacon func, dropped a text of {} bytes unread (the bound is {} bytes)", size,
                     contract::kMaxMessageTextBytes);
        return "texts over the bound";
    }
    Log::info("[IPC] receive : beacon func, userInfo={}",
              Log::lines(userInfo ? platform::describe(*userInfo) : std::string(kNull)));
    const auto text = incomingText(userInfo);
    if (!text) {
        return "notifications without a text";
    }
    const JsonDataType type = BeaconScannerData::getReceiveJsonDataType(text);
    if (type < JsonDataTypeBeaconInfo || type > JsonDataTypeBluetoothTurnOffAnswer) {
        Log::warning("sent type error!");
        return "texts of no known type";
    }
    dispatch(type);
    return kindName(type);
}

void BeaconScanDataServerService::dispatch(JsonDataType type)
{
    switch (type) {
    case JsonDataTypeVimaExit: requestExit("the companion asked it to (1005)"); break;
    case JsonDataTypeVimaAliveAnswer:
        Log::info("[IPC] receive client anwer: VIMA_ALIVE_ANSWER");
        vimaAliveRequest_.answer();
        break;
    case JsonDataTypeBleScannerAliveRequest:
        Log::info("[IPC] receive client anwer: BLE_SCANNER_ALIVE_REQUEST");
        sentFuncNotify_BLE_Alive_Answer_Vima();
        break;
    case JsonDataTypeBleScannerAliveAnswer: Log::info("[IPC] receive client anwer: BLE_SCANNER_ALIVE_ANSWER"); break;
    case JsonDataTypeBluetoothTurnOnAnswer: Log::info("[IPC] receive client anwer: BLUETOOT_TURN_ON_ANSWER"); break;
    case JsonDataTypeBluetoothTurnOffAnswer:
        Log::info("[IPC] receive client anwer: BLUETOOT_TURN_OFF_ANSWER");
        bleTurnOffReport_.answer();
        break;
    default:
        // The kinds the scanner sends itself mean nothing when they come back.
        break;
    }
}

void DistributedCenterCallback_beaconFunc_server(NotificationCenter*, const void* observer, const std::string&,
                                                 const std::optional<std::string>&,
                                                 const std::optional<Dictionary>& userInfo)
{
    // The token is the link that registered: a delivery that outlived its
    // removal finds none, and makes no new one.
    const auto service = BeaconScanDataServerService::instanceForObserver(observer);
    if (!service) {
        return;
    }
    // Anyone may send as fast as the bus carries: the lines of a message are
    // written only while messages of its kind come no faster than the log's
    // rate, and counted otherwise.
    platform::LogHold lines;
    const auto kind = service->receive(userInfo);
    if (service->receivedLines().admit(std::string(kind))) {
        lines.release();
    }
}

platform::LogRateLimiter& BeaconScanDataServerService::receivedLines()
{
    if (!receivedLines_) {
        receivedLines_ = std::make_unique<platform::LogRateLimiter>(platform::RunLoop::current());
    }
    return *receivedLines_;
}

void BeaconScanDataServerService::requestExit(std::string_view why)
{
    if (exitHandler_) {
        exitHandler_(why);
    }
}
