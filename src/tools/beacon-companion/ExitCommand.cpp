/*
 * Asks a running scanner to exit and turns the presence reports that follow into an exit status.
 * The first report decides whether there is anyone to ask; a later one saying the name is gone
 * means success, and the timer covers a scanner that stays. All endings go through finish, and
 * once result_ is set later events change nothing.
 */
#include "tools/beacon-companion/ExitCommand.h"

#include <ostream>

#include <fmt/format.h>

#include "core/RunLoop.h"
#include "message/BeaconScannerData.h"

ExitCommand::ExitCommand(std::shared_ptr<platform::NotificationCenter> center, const ScannerPresence& presence,
                         std::ostream& out, std::ostream& errors, double timeout)
    : out_(out), errors_(errors), timeout_(timeout), link_(std::move(center), {})
{
    // The callback may run inside this call, so the members it uses must be ready by now.
    presence_ = presence([this](bool running) { presenceChanged(running); });
}

ExitCommand::~ExitCommand()
{
    // Null when no scanner was found, as the timer starts only with the request.
    if (timer_) {
        timer_->invalidate();
    }
}

void ExitCommand::presenceChanged(bool running)
{
    if (result_) {
        return;
    }
    if (!asked_) {
        if (!running) {
            finish(1, errors_, "beacon-companion: no beacon-scanner is running on this session bus");
            return;
        }
        asked_ = true;
        timer_ = platform::Timer::scheduledTimerWithTimeInterval(timeout_, false,
                                                                 [this](platform::Timer&) { timedOut(); });
        link_.send(BeaconScannerData::getSentJsonForVimaExit());
        return;
    }
    if (!running) {
        finish(0, out_, "beacon-scanner has exited");
    }
}

void ExitCommand::timedOut()
{
    if (!result_) {
        finish(1, errors_, fmt::format("beacon-companion: beacon-scanner was asked to exit but still runs after {:g} s",
                                       timeout_));
    }
}

void ExitCommand::finish(int status, std::ostream& stream, const std::string& text)
{
    result_ = status;
    if (timer_) {
        timer_->invalidate();
    }
    stream << text << '\n' << std::flush;
    // A timer or a posted change does not end the loop's current pass; make
    // it return so that the caller sees the result.
    platform::RunLoop::current().stop();
}
