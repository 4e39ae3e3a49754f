/*
 * Reads another process's D-Bus properties with one blocking call, and follows them through
 * PropertiesChanged signals. Both use the connection DBusNameOwnership has open at that moment,
 * looked up again for each use. A watch in watches_ outlasts its match: the connection handler
 * ends the matches when the connection goes and renews them on the next. A signal is checked and
 * decoded inside the bus dispatch, then posted to the loop, where the watch is called by id.
 */
#include "notify/dbus/DBusPropertiesReader.h"

#include <exception>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sdbus-c++/Error.h>
#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>
#include <sdbus-c++/Message.h>

#include "core/Log.h"
#include "notify/dbus/DBusNameOwnership.h"
#include "notify/dbus/DBusValueCodec.h"

namespace platform {

namespace {

constexpr const char* kPropertiesInterface = "org.freedesktop.DBus.Properties";

// Whether a call failed for want of an answer in time, rather than with the
// peer's (or the bus daemon's) answer.
bool isTimeout(const std::exception& error)
{
    const auto* busError = dynamic_cast<const sdbus::Error*>(&error);
    if (busError == nullptr) {
        return false;
    }
    const auto& name = busError->getName();
    return name == "org.freedesktop.DBus.Error.NoReply" || name == "org.freedesktop.DBus.Error.Timeout" ||
           name == "org.freedesktop.DBus.Error.TimedOut";
}

}  // namespace

std::shared_ptr<DBusPropertiesReader> DBusPropertiesReader::make(RunLoop& loop, DBusNameOwnership& names)
{
    // A shared_ptr has to own the reader: without one, weak_from_this in subscribe would be empty
    // and the loop would drop each change.
    return std::make_shared<DBusPropertiesReader>(PassKey{}, loop, names);
}

DBusPropertiesReader::DBusPropertiesReader(PassKey, RunLoop& loop, DBusNameOwnership& names)
    : loop_(loop),
      names_(names.weak_from_this()),
      // A match is removed through the connection it was made on, so every
      // one goes before that connection.
      connectionHandler_(names.addConnectionHandler([this](sdbus::IConnection* connection) {
          if (connection == nullptr) {
              watches_.endMatches();
          } else {
              watches_.renewAll();
          }
      }))
{
}

sdbus::IConnection* DBusPropertiesReader::connection() const
{
    auto names = names_.lock();
    return names ? names->connection() : nullptr;
}

DBusPropertiesReader::Reply DBusPropertiesReader::allProperties(const std::string& name, const std::string& path,
                                                                const std::string& interface)
{
    auto* connection = this->connection();
    // No call is made in this case, yet answered keeps its default of true, so the result does not
    // ask for a retry.
    if (connection == nullptr || !DBusNameOwnership::isPlainBusName(name)) {
        return {};
    }
    try {
        auto peer = sdbus::createProxy(*connection, name, path);
        auto call = peer->createMethodCall(kPropertiesInterface, "GetAll");
        call << interface;
        // Blocks the calling thread until the reply or the connection's call timeout; an error
        // reply arrives as an exception.
        auto reply = peer->callMethod(call);
        std::vector<std::string> skippedTypes;
        // Types the codec cannot map are left out and skippedTypes is discarded, so a property
        // absent here may still exist at the peer.
        return {DBusValueCodec::readDictionary(reply, skippedTypes)};
    } catch (const std::exception& error) {
        Log::info("[IPC] distributed center: no properties of {} at \"{}\": {}", interface, name,
                  DBusValueCodec::describeError(error));
        // An UnknownInterface error gives no properties with answered true; NoReply gives none
        // with answered false.
        return {std::nullopt, !isTimeout(error)};
    }
}

Registration DBusPropertiesReader::watchProperties(const std::string& name, const std::string& path,
                                                   const std::string& interface,
                                                   std::function<void(const Dictionary& changed)> onChange)
{
    auto names = names_.lock();
    // All three strings go between single quotes in the rule, where a quote of their own could end
    // a clause early. A refusal returns an empty registration.
    if (!names || !DBusNameOwnership::isPlainBusName(name) || !DBusNameOwnership::isPlainBusName(path) ||
        !DBusNameOwnership::isPlainBusName(interface)) {
        return {};
    }
    // The rule keeps others' broadcasts away; a signal addressed to this
    // connection comes past it, so each one's sender is checked as well.
    Subject subject{name, fmt::format("type='signal',sender='{}',path='{}',interface='{}',member='PropertiesChanged',"
                                "arg0='{}'", name, path, kPropertiesInterface, interface),
                    names->followOwner(name)};
    const auto id = watches_.add(std::move(onChange),
                                 [this, subject](std::uint64_t watch) { subscribe(watch, subject); });
    auto registration = watches_.registration(id);
    // Without a connection this makes no match, but the watch stays listed and subscribe runs for
    // it again on the next renewal.
    subscribe(id, subject);
    return registration;
}

void DBusPropertiesReader::subscribe(std::uint64_t id, const Subject& subject)
{
    auto* connection = this->connection();
    if (connection == nullptr) {
        return;
    }
    auto onSignal = [weak = weak_from_this(), &loop = loop_, id, owner = subject.owner](sdbus::Message& m) {
        try {
            if (!owner->isOwner(m.getSender())) {
                return;
            }
            // The interface comes first in the signal and is read to reach the changed values; the
            // invalidated names after them are left unread.
            std::string changedInterface;
            m >> changedInterface;
            std::vector<std::string> skippedTypes;
            loop.post([weak, id, changed = DBusValueCodec::readDictionary(m, skippedTypes)] {
                if (auto self = weak.lock()) {
                    self->watches_.call(id, changed);
                }
            });
        } catch (...) {
            Log::warning("[IPC] distributed center: dropped an unreadable PropertiesChanged signal");
        }
    };
    try {
        // Destroying the slot that addMatch returns removes the match, so the watch list has to
        // hold it.
        watches_.setMatch(id, connection->addMatch(subject.rule, std::move(onSignal)));
    } catch (const std::exception& error) {
        Log::warning("[IPC] distributed center: cannot watch the properties of \"{}\": {}", subject.name,
                     DBusValueCodec::describeError(error));
    }
}

}  // namespace platform
