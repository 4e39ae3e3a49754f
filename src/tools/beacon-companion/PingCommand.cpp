/*
 * Sends an alive request and waits for whichever comes first: the answer, the scanner's name
 * leaving the bus, or the timeout. The constructor starts the timer, then watches presence, and
 * sends only if that has not already settled the result. The first event to call finish fixes
 * result_ and stops the run loop; handle, presenceChanged and timedOut then leave it alone.
 */
#include "tools/beacon-companion/PingCommand.h"

#include <ostream>

#include <fmt/format.h>

#include "core/RunLoop.h"
#include "message/BeaconScannerData.h"

PingCommand::PingCommand(std::shared_ptr<platform::NotificationCenter> center, const ScannerPresence& presence,
                         std::ostream& out, std::ostream& errors, bool json, double timeout)
    : out_(out),
      errors_(errors),
      json_(json),
      timeout_(timeout),
      link_(std::move(center), [this](const ReceivedMessage& message) { handle(message); })
{
    // Must exist before presence is watched, as presenceChanged may call finish at once and finish
    // uses timer_ without a null check.
    timer_ = platform::Timer::scheduledTimerWithTimeInterval(timeout_, false, [this](platform::Timer&) { timedOut(); });
    presence_ = presence([this](bool running) { presenceChanged(running); });
    if (!result_) {
        sentAt_ = platform::RunLoop::current().now();
        link_.send(BeaconScannerData::getSentJsonForBleScannerAliveReques());
    }
}

void PingCommand::presenceChanged(bool running)
{
    if (running || result_) {
        return;
    }
    finish(1);
    errors_ << "beacon-companion: no beacon-scanner is running on this session bus\n" << std::flush;
}

PingCommand::~PingCommand()
{
    timer_->invalidate();
}

void PingCommand::handle(const ReceivedMessage& message)
{
    // With JSON output each message received is printed, whatever its type, even after the result
    // is set.
    if (json_) {
        out_ << message.toJsonLine() << '\n' << std::flush;
    }
    if (result_ || message.type() != JsonDataTypeBleScannerAliveAnswer) {
        return;
    }
    finish(0);
    if (!json_) {
        const platform::Seconds elapsed = platform::RunLoop::current().now() - sentAt_;
        out_ << fmt::format("beacon-scanner is alive: answered in {:.1f} ms\n", elapsed.count() * 1000.0)
             << std::flush;
    }
}

void PingCommand::timedOut()
{
    if (result_) {
        return;
    }
    finish(1);
    errors_ << fmt::format("beacon-companion: no answer from beacon-scanner within {:g} s\n", timeout_)
            << std::flush;
}

void PingCommand::finish(int status)
{
    result_ = status;
    timer_->invalidate();
    // A timer firing does not end the loop's current pass; make it return so
    // that the caller sees the result.
    platform::RunLoop::current().stop();
}
