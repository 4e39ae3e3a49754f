/*
 * Serves the fields of a ScannerStatus as D-Bus properties of one object and signals their
 * changes. The table properties_ drives both: each row joins a published name to the code that
 * writes and compares one field. The connection handler calls serveOn, which builds the object
 * anew for each connection, and announce uses that object while it exists.
 */
#include "notify/dbus/DBusStatusPublisher.h"

#include <exception>
#include <string>
#include <utility>
#include <vector>

#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IObject.h>
#include <sdbus-c++/Message.h>
#include <sdbus-c++/TypeTraits.h>

#include "core/Log.h"
#include "notify/dbus/DBusNameOwnership.h"

namespace platform {

struct DBusStatusPublisher::Property {
    std::string name;
    std::string signature;
    void (*write)(sdbus::PropertyGetReply& reply, const ScannerStatus& status);
    bool (*differs)(const ScannerStatus& before, const ScannerStatus& after);
};

// Member is a template argument, so the two lambdas capture nothing and fit the plain function
// pointers of Property. The signature comes from the field's own type, which keeps it in step with
// what write sends: a std::string field gives "s".
template <auto Member>
DBusStatusPublisher::Property DBusStatusPublisher::property(std::string name)
{
    using Type = std::remove_cvref_t<decltype(std::declval<ScannerStatus>().*Member)>;
    return {std::move(name), sdbus::signature_of<Type>::str(),
            [](sdbus::PropertyGetReply& reply, const ScannerStatus& status) { reply << status.*Member; },
            [](const ScannerStatus& before, const ScannerStatus& after) { return before.*Member != after.*Member; }};
}

DBusStatusPublisher::DBusStatusPublisher(DBusNameOwnership& names, Names published, ScannerStatus initial)
    : StatusPublisher(std::move(initial)),
      objectPath_(std::move(published.objectPath)),
      interface_(std::move(published.interface)),
      properties_{
          property<&ScannerStatus::bluetoothState>(std::move(published.bluetoothState)),
          property<&ScannerStatus::beaconCount>(std::move(published.beaconCount)),
          property<&ScannerStatus::lastPublication>(std::move(published.lastPublication)),
          property<&ScannerStatus::companionAnswered>(std::move(published.companionAnswered)),
          property<&ScannerStatus::version>(std::move(published.version)),
      },
      connectionHandler_(names.addConnectionHandler([this](sdbus::IConnection* connection) { serveOn(connection); }))
{
}

DBusStatusPublisher::~DBusStatusPublisher()
{
    // The handler captures this and uses object_ and properties_, so it is ended before any member
    // is destroyed.
    connectionHandler_.cancel();
}

void DBusStatusPublisher::serveOn(sdbus::IConnection* connection)
{
    // The old object goes first in both cases, as it must not outlive the connection it was made
    // on.
    object_.reset();
    if (connection == nullptr) {
        return;
    }
    try {
        auto object = sdbus::createObject(*connection, objectPath_);
        for (const auto& property : properties_) {
            object->registerProperty(interface_, property.name, property.signature,
                                     [this, write = property.write](sdbus::PropertyGetReply& reply) {
                                         // The status is read at each request, so no copy here can
                                         // go stale.
                                         write(reply, status());
                                     });
        }
        object->finishRegistration();
        // Stored only once registration is complete: after a failure object_ stays null and
        // announce does nothing.
        object_ = std::move(object);
    } catch (const std::exception& error) {
        Log::warning("[IPC] status: cannot serve {} on the session bus: {}", objectPath_, error.what());
    }
}

void DBusStatusPublisher::announce(const ScannerStatus& before, const ScannerStatus& after)
{
    if (!object_) {
        return;
    }
    std::vector<std::string> changed;
    for (const auto& property : properties_) {
        if (property.differs(before, after)) {
            changed.emplace_back(property.name);
        }
    }
    try {
        // Only names are passed, and the library gets the values from the getters above, so
        // status() must already return the new status. If only beaconCount went from 3 to 4,
        // changed holds just its published name.
        object_->emitPropertiesChangedSignal(interface_, changed);
    } catch (const std::exception& error) {
        Log::warning("[IPC] status: cannot announce a change: {}", error.what());
    }
}

}  // namespace platform
