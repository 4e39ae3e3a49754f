/*
 * Bridges the scanner's notifications to an MQTT broker. Beacon messages from link_ feed
 * presence_, whose changes return through changed and are published by client_. In the other
 * direction received takes settings, which calibrate presence_, and retained messages of earlier
 * runs, which are cleared, or corrected when out of date. fail records a result and stops the run
 * loop, after which handle ignores what still arrives.
 */
#include "presence/MqttBridge.h"

#include <unistd.h>

#include <cstdlib>
#include <ostream>
#include <utility>

#include <fmt/format.h>

#include "core/JournalWriter.h"
#include "core/RunLoop.h"
#include "core/VisibleText.h"

namespace {

constexpr int kSettingsRefused = 2;

}  // namespace

// messages_ must be initialized before client_, whose settings are built from it. The callbacks
// capture this, so the bridge has to stay at one address.
MqttBridge::MqttBridge(std::shared_ptr<platform::NotificationCenter> center, const ScannerPresence& presence,
                       Setup setup, std::ostream& errors, RoomPresence::WallClock wallClock)
    : messages_(std::move(setup.layout)),
      errors_(errors),
      client_(platform::RunLoop::current(), withAvailability(std::move(setup.client), messages_),
              {[this](const std::string& line) { note(line); }, [this](const std::string& line) { warn(line); },
               [this](const std::string& reason) { fail(reason); },
               [this](const platform::MqttMessage& message) { received(message); }}),
      presence_(setup.policy,
                [this](RoomPresence::Change change, const std::string& id, const RoomPresence::Reading& reading) {
                    changed(change, id, reading);
                },
                std::move(wallClock)),
      link_(std::move(center), [this](const ReceivedMessage& message) { handle(message); })
{
    client_.readRetained(messages_.presenceFilter());
    if (auto discovery = messages_.discoveryFilter()) {
        client_.readRetained(*discovery);
    }
    client_.subscribe(messages_.settingsFilter());
    // When the client cannot start, the scanner's presence is not watched at all.
    if (auto problem = client_.start()) {
        fail(*problem);
        return;
    }
    // Said once per change: a session bus that comes back tells again that
    // no scanner is there yet.
    scanner_ = presence([this, said = std::optional<bool>()](bool running) mutable {
        // said starts empty, which differs from both true and false, so the first report is noted
        // whichever it is; a second false in a row is not.
        if (std::exchange(said, running) != running) {
            note(running ? "beacon-scanner is running" : "no beacon-scanner on the session bus; waiting for one");
        }
    });
}

void MqttBridge::sessionBusChanged(bool connected)
{
    if (connected) {
        note("connected to the session bus again");
    } else {
        warn("lost the session bus; waiting for it to come back");
    }
}

// The client, destroyed after this, still writes what is published here
// before the broker publishes the will.
MqttBridge::~MqttBridge()
{
    presence_.leaveAll();
}

platform::MqttClient::Settings MqttBridge::withAvailability(platform::MqttClient::Settings client,
                                                                   const PresenceMessages& messages)
{
    // The broker publishes the will itself when the connection breaks, so the status turns false
    // even if this process can no longer say so.
    client.will = messages.status(false);
    client.online = messages.status(true);
    return client;
}

void MqttBridge::handle(const ReceivedMessage& message)
{
    if (result_) {
        return;
    }
    // A message with a drop note is reported, but neither used nor answered.
    if (auto note = message.dropNote()) {
        warn(*note);
        return;
    }
    if (message.type() == JsonDataTypeBeaconInfo && message.beaconPayload()) {
        presence_.update(*message.beaconPayload());
    }
    // Reached by every other message, whatever its type, and after presence_ has taken in the
    // reading.
    link_.answer(message);
}

void MqttBridge::received(const platform::MqttMessage& message)
{
    // Settings come first because they count whether retained or live, and even with an empty
    // payload.
    if (auto id = messages_.beaconOfSettings(message.topic)) {
        configure(*id, message.payload);
        return;
    }
    // Live messages are passed over, and so are empty payloads, which in MQTT mean a retained
    // topic is being cleared.
    const auto id = message.retain && !message.payload.empty() ? messages_.beaconOf(message) : std::nullopt;
    if (!id) {
        return;
    }
    // A beacon no longer let through has nothing said of it kept at all.
    if (!presence_.accepts(*id)) {
        for (auto& cleared : messages_.cleared(*id)) {
            client_.publish(std::move(cleared));
        }
        return;
    }
    // Left `home` by a run that ended without a goodbye: not heard since.
    if (presence_.recall(*id) && message.payload == "home") {
        client_.publish(messages_.presence(*id, false));
    }
}

void MqttBridge::configure(const std::string& id, const std::string& payload)
{
    auto calibration = PresenceMessages::calibration(payload);
    // The result holds either the reason for a refusal or the calibration; a refusal leaves
    // presence_ as it was.
    if (const auto* why = std::get_if<std::string>(&calibration)) {
        warn("settings of " + platform::VisibleText::escaped(id) + " ignored: " + *why);
        return;
    }
    if (!presence_.calibrate(id, std::get<RoomPresence::Calibration>(std::move(calibration)))) {
        warn(fmt::format("settings of {} ignored: settings of {} beacons are held already",
                         platform::VisibleText::escaped(id), RoomPresence::kMaxCalibrations));
    }
}

void MqttBridge::changed(RoomPresence::Change change, const std::string& id, const RoomPresence::Reading& reading)
{
    switch (change) {
    case RoomPresence::Change::Arrived:
        // Sent ahead of the first presence message and once per beacon: insert gives false when an
        // id that left arrives again. Without a discovery message the id is not added.
        if (auto discovery = messages_.discovery(id, reading.row); discovery && announced_.insert(id).second) {
            client_.publish(std::move(*discovery));
        }
        client_.publish(messages_.presence(id, true));
        client_.publish(messages_.report(id, reading));
        note(id + " arrived");
        break;
    case RoomPresence::Change::Moved: client_.publish(messages_.report(id, reading)); break;
    case RoomPresence::Change::Left:
        // The id stays in announced_, so a return is not announced anew.
        client_.publish(messages_.presence(id, false));
        note(id + " left");
        break;
    case RoomPresence::Change::Forgotten:
        for (auto& message : messages_.cleared(id)) {
            client_.publish(std::move(message));
        }
        // The cleared messages are out by now, so a later arrival has to be announced from
        // scratch.
        announced_.erase(id);
        break;
    }
}

void MqttBridge::note(const std::string& line)
{
    errors_ << "beacon-companion: " << line << '\n' << std::flush;
}

// Under the service manager standard error is the journal's stream, which
// reads a leading "<4>" as the line's priority: warning.
void MqttBridge::warn(const std::string& line)
{
    // Worked out once, at the first warning, and kept for the life of the process.
    static const bool journal = platform::JournalWriter::isJournalStream(std::getenv("JOURNAL_STREAM"), STDERR_FILENO);
    errors_ << (journal ? "<4>" : "") << "beacon-companion: " << line << '\n' << std::flush;
}

void MqttBridge::fail(const std::string& reason)
{
    // The first failure decides; later ones are neither logged nor change result_.
    if (result_) {
        return;
    }
    warn(reason);
    result_ = kSettingsRefused;
    platform::RunLoop::current().stop();
}
