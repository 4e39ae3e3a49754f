/*
 * Turns the messages, presence reports and status changes of a scanner into output, and answers
 * the messages that call for it. Each message passes through handle, which picks one of three
 * outputs (the first publication, the live display or a JSON line) and then lets link_ answer.
 * Presence reports lead to a read of the status object, whose state goes to the same display. In
 * once mode finish records the result and stops the run loop, and result_ then silences whatever
 * still arrives.
 */
#include "tools/beacon-companion/WatchCommand.h"

#include <limits>
#include <ostream>

#include <fmt/format.h>

#include "companion/ReportedStatus.h"
#include "contract/BluetoothState.h"
#include "core/RunLoop.h"
#include "core/VisibleText.h"

// display_ stays null with json or once, and the branches on it later in the code select the mode.
// The presence callback is registered last, when the timer and the display it may use are in
// place. Members are destroyed in reverse order, so the registrations and link_, whose callbacks
// use display_, go before it.
WatchCommand::WatchCommand(std::shared_ptr<platform::NotificationCenter> center, const ScannerPresence& presence,
                           ScannerStatusSource status, std::ostream& out, std::ostream& errors, Mode mode,
                           WatchDisplay::Environment environment)
    : status_(std::move(status)),
      out_(out),
      errors_(errors),
      mode_(mode),
      environment_(std::move(environment)),
      display_(mode.json || mode.once ? nullptr : std::make_unique<WatchDisplay>(out, mode.terminal, environment_)),
      link_(std::move(center), [this](const ReceivedMessage& message) { handle(message); })
{
    if (mode_.once) {
        timer_ = platform::Timer::scheduledTimerWithTimeInterval(mode_.onceTimeout, false, [this](platform::Timer&) {
            errors_ << fmt::format("beacon-companion: no publication within {:g} s\n", mode_.onceTimeout);
            finish(1);
        });
    } else if (display_) {
        timer_ = platform::Timer::scheduledTimerWithTimeInterval(1.0, true,
                                                                 [this](platform::Timer&) { display_->refresh(); });
    }
    if (display_) {
        statusChanges_ = status_.watch([this](const platform::Dictionary& changed) { statusChanged(changed); });
    }
    presence_ = presence([this](bool running) { presenceChanged(running); });
}

WatchCommand::~WatchCommand()
{
    // The timer's closure holds this, so it must not fire once the object is gone.
    if (timer_) {
        timer_->invalidate();
    }
}

void WatchCommand::handle(const ReceivedMessage& message)
{
    // More messages can arrive before the loop returns; without this check once could print a
    // second publication.
    if (result_) {
        return;
    }
    if (mode_.once) {
        printOnce(message);
    } else if (display_) {
        show(message);
    } else {
        out_ << message.toJsonLine() << '\n' << std::flush;
    }
    // This runs even when printOnce has just finished the watch, so the message that ended it is
    // still passed to link_.
    answer(message);
}

void WatchCommand::printOnce(const ReceivedMessage& message)
{
    // Any other message, or a payload that could not be read, leaves the wait and its timeout
    // running.
    if (message.type() != JsonDataTypeBeaconInfo || !message.beaconPayload()) {
        return;
    }
    if (mode_.json) {
        out_ << message.toJsonLine() << '\n';
    } else {
        // Output that is not a terminal has no width to keep to, so the limit is the largest size
        // there is. A single publication has no RSSI history, hence the nullptr.
        const auto width = mode_.terminal ? environment_.columns() : std::numeric_limits<std::size_t>::max();
        const auto rows = BeaconRow::rowsFromPayload(*message.beaconPayload());
        for (const auto& line : BeaconTable::tableLines(rows, environment_.wallClock(), width, nullptr)) {
            out_ << line << '\n';
        }
    }
    out_ << std::flush;
    finish(0);
}

void WatchCommand::presenceChanged(bool running)
{
    if (display_) {
        display_->showScannerPresence(running);
    }
    // The check of result_ keeps a scanner that leaves after the publication was printed from
    // turning the 0 into a 1.
    if (mode_.once && !running && !result_) {
        errors_ << "beacon-companion: no beacon-scanner is running on this session bus\n" << std::flush;
        finish(1);
    }
    // The plain JSON watch prints messages alone, so it has no use for the status.
    if (running && (display_ || mode_.once)) {
        readStatus();
    }
}

// A scanner that has just taken its name, or one that ran before this
// watch, tells its state here rather than only at its next change.
void WatchCommand::readStatus()
{
    // No properties means that the owner of the name did not answer as a scanner does. That ends a
    // once run with 1, while the display names the owner and goes on watching.
    const auto properties = status_.read();
    if (!properties) {
        const auto text = ReportedStatus::squatterText(status_.ownerPid());
        if (display_) {
            display_->showSquatter(text);
        } else if (!result_) {
            errors_ << "beacon-companion: " << text << '\n' << std::flush;
            finish(1);
        }
        return;
    }
    // For once the read only had to show that a scanner answers; the publication is still awaited.
    if (!display_) {
        return;
    }
    const auto status = ReportedStatus::fromProperties(*properties);
    const auto pid = status_.ownerPid();
    // The version comes from the bus, so it is escaped and held to 32 columns before it goes into
    // an event line.
    const auto version = platform::VisibleText::escapedWithin(status.version().value_or("?"), 32);
    display_->showEvent(fmt::format("beacon-scanner {}{}", version, pid ? fmt::format(" has pid {}", *pid) : ""));
    statusChanged(*properties);
}

// Uses display_ without a check: the status watch is installed only when there is a display, and
// readStatus returns earlier without one.
void WatchCommand::statusChanged(const platform::Dictionary& changed)
{
    // "unknown" is the state of a scanner whose central has not reported
    // one yet: nothing to show.
    const auto state = ReportedStatus::fromProperties(changed).bluetoothState();
    if (state && *state != contract::bluetoothStateName(contract::BluetoothState::Unknown)) {
        display_->showBluetoothState(*state);
    }
}

void WatchCommand::show(const ReceivedMessage& message)
{
    // A liveness request gets no line here, because answer reports what was done about it. The
    // three Bluetooth messages carry the state in their type, which is passed on as it is.
    switch (message.type()) {
    case JsonDataTypeBeaconInfo:
        if (message.beaconPayload()) {
            display_->showPublication(BeaconRow::rowsFromPayload(*message.beaconPayload()));
        } else {
            display_->showEvent("beacon information with an unreadable payload, ignored");
        }
        break;
    case JsonDataTypeBluetoothTurnOn:
    case JsonDataTypeBluetoothTurnOff:
    case JsonDataTypeBluetoothUnsupported: display_->showBluetoothState(message.type()); break;
    case JsonDataTypeVimaAliveRequest: break;
    case JsonDataTypeBleScannerAliveAnswer: display_->showEvent("the scanner answered a liveness request"); break;
    case JsonDataTypeUnknown:
        display_->showEvent(message.dropNote().value_or("unrecognised message on " + message.channel() + ", ignored"));
        break;
    default:
        display_->showEvent(fmt::format("message {} on {}", static_cast<std::uint64_t>(message.type()),
                                        message.channel()));
        break;
    }
}

void WatchCommand::answer(const ReceivedMessage& message)
{
    // An empty result means there is nothing to tell. Without a display the event text is dropped,
    // but the answer has been given all the same.
    if (auto event = link_.answer(message)) {
        showEvent(*event);
    }
}

void WatchCommand::showEvent(const std::string& event)
{
    if (display_) {
        display_->showEvent(event);
    }
}

// Losing the bus does not set a result, so a once run goes on until a publication, an absent
// scanner or its timeout ends it.
void WatchCommand::sessionBusChanged(bool connected)
{
    const char* event = connected ? "connected to the session bus again"
                                  : "lost the session bus; waiting for it to come back";
    if (display_) {
        display_->showEvent(event);
    } else {
        errors_ << "beacon-companion: " << event << '\n' << std::flush;
    }
}

void WatchCommand::finish(int status)
{
    // Set before the loop is stopped, so that the caller finds the result when the loop returns.
    result_ = status;
    if (timer_) {
        timer_->invalidate();
    }
    // A timer or a delivered message does not end the loop's current pass;
    // make it return so that the caller sees the result.
    platform::RunLoop::current().stop();
}
