#include "WatchCommand.h"

#include <ostream>

#include <fmt/format.h>

#include "message/BeaconScannerData.h"

WatchCommand::WatchCommand(std::shared_ptr<platform::NotificationCenter> center, std::ostream& out, bool json,
                           bool terminal)
    : out_(out),
      display_(json ? nullptr : std::make_unique<WatchDisplay>(out, terminal)),
      link_(std::move(center), [this](const ReceivedMessage& message) { handle(message); })
{
    if (display_ && terminal) {
        refreshTimer_ = platform::Timer::scheduledTimerWithTimeInterval(
            1.0, true, [this](platform::Timer&) { display_->refresh(); });
    }
}

WatchCommand::~WatchCommand()
{
    if (refreshTimer_) {
        refreshTimer_->invalidate();
    }
}

void WatchCommand::handle(const ReceivedMessage& message)
{
    if (display_) {
        show(message);
    } else {
        out_ << message.toJsonLine() << '\n' << std::flush;
    }
    answer(message);
}

void WatchCommand::show(const ReceivedMessage& message)
{
    switch (message.type()) {
    case JsonDataTypeBeaconInfo:
        if (message.beaconPayload()) {
            display_->showPublication(BeaconTable::rowsFromPayload(*message.beaconPayload()));
        } else {
            display_->showEvent("beacon information with an unreadable payload, ignored");
        }
        break;
    case JsonDataTypeBluetoothTurnOn:
    case JsonDataTypeBluetoothTurnOff:
    case JsonDataTypeBluetoothUnsupported: display_->showBluetoothState(message.type()); break;
    case JsonDataTypeVimaAliveRequest: break;
    case JsonDataTypeBleScannerAliveAnswer: display_->showEvent("the scanner answered a liveness request"); break;
    case JsonDataTypeUnknown: display_->showEvent("unrecognised message on " + message.channel() + ", ignored"); break;
    default:
        display_->showEvent(fmt::format("message {} on {}", static_cast<std::uint64_t>(message.type()),
                                        message.channel()));
        break;
    }
}

void WatchCommand::answer(const ReceivedMessage& message)
{
    switch (message.type()) {
    case JsonDataTypeVimaAliveRequest:
        link_.send(BeaconScannerData::getSentJsonForVimaAliveAnswer());
        showEvent("the scanner asked whether the companion is alive: answered");
        break;
    case JsonDataTypeBluetoothTurnOff:
        link_.send(BeaconScannerData::getSentJsonForBleScannerBleTurnOFFAnswer());
        showEvent("Bluetooth-off report acknowledged");
        break;
    default: break;
    }
}

void WatchCommand::showEvent(const std::string& event)
{
    if (display_) {
        display_->showEvent(event);
    }
}
