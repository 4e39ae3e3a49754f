/*
 * Ties the companion to the notification center: incoming notifications on two channels become
 * ReceivedMessage objects for the handler, and outgoing texts are posted on a third. The link
 * registers itself as the observer token, so it must stay at one address until its destructor
 * removes the registrations.
 */
#include "companion/CompanionLink.h"

#include "link/ChannelNames.h"
#include "link/MessageUserInfo.h"
#include "message/BeaconScannerData.h"

CompanionLink::CompanionLink(std::shared_ptr<platform::NotificationCenter> center, Handler handler)
    : center_(std::move(center)), handler_(std::move(handler))
{
    for (auto name : {channel::kBeaconFuncFromServer, channel::kBeaconFoundFromServer}) {
        center_->addObserver(this, &CompanionLink::received, std::string(name), std::nullopt,
                             platform::NotificationSuspensionBehavior::DeliverImmediately);
    }
}

CompanionLink::~CompanionLink()
{
    center_->removeEveryObserver(this);
}

void CompanionLink::send(const std::optional<std::string>& text)
{
    const std::string name(channel::kBeaconFuncFromClient);
    center_->postNotification(name, std::nullopt, MessageUserInfo::withText(name, text), true);
}

// Sends the reply before returning its description. Nothing in this class calls it, so whoever
// handles a message must pass it here for the handshake to be completed.
std::optional<std::string> CompanionLink::answer(const ReceivedMessage& message)
{
    switch (message.type()) {
    case JsonDataTypeVimaAliveRequest:
        send(BeaconScannerData::getSentJsonForVimaAliveAnswer());
        return "the scanner asked whether the companion is alive: answered";
    case JsonDataTypeBluetoothTurnOff:
        send(BeaconScannerData::getSentJsonForBleScannerBleTurnOFFAnswer());
        return "Bluetooth-off report acknowledged";
    default: return std::nullopt;
    }
}

// A static function has no link of its own, so it recovers one from the observer token. The
// handler runs inside the notification callback; without a handler the message is not even parsed.
void CompanionLink::received(platform::NotificationCenter*, const void* observer, const std::string& name,
                             const std::optional<std::string>&, const std::optional<platform::Dictionary>& userInfo)
{
    // The token is this link; the registration ends with it.
    const auto* link = static_cast<const CompanionLink*>(observer);
    if (link->handler_) {
        link->handler_(ReceivedMessage::fromNotification(name, userInfo));
    }
}
