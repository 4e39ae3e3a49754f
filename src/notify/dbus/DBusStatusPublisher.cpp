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

namespace {

struct StatusProperty {
    const char* name;
    std::string signature;
    void (*write)(sdbus::PropertyGetReply& reply, const ScannerStatus& status);
    bool (*differs)(const ScannerStatus& before, const ScannerStatus& after);
};

template <auto Member>
StatusProperty property(const char* name)
{
    using Type = std::remove_cvref_t<decltype(std::declval<ScannerStatus>().*Member)>;
    return {name, sdbus::signature_of<Type>::str(),
            [](sdbus::PropertyGetReply& reply, const ScannerStatus& status) { reply << status.*Member; },
            [](const ScannerStatus& before, const ScannerStatus& after) { return before.*Member != after.*Member; }};
}

const std::vector<StatusProperty>& statusProperties()
{
    static const std::vector<StatusProperty> properties{
        property<&ScannerStatus::bluetoothState>(status_property::kBluetoothState),
        property<&ScannerStatus::beaconCount>(status_property::kBeaconCount),
        property<&ScannerStatus::lastPublication>(status_property::kLastPublication),
        property<&ScannerStatus::companionAnswered>(status_property::kCompanionAnswered),
        property<&ScannerStatus::version>(status_property::kVersion),
    };
    return properties;
}

}  // namespace

DBusStatusPublisher::DBusStatusPublisher(DBusNameOwnership& names, ScannerStatus initial)
    : StatusPublisher(std::move(initial)),
      connectionHandler_(names.addConnectionHandler([this](sdbus::IConnection* connection) { serveOn(connection); }))
{
}

DBusStatusPublisher::~DBusStatusPublisher()
{
    connectionHandler_.cancel();
}

void DBusStatusPublisher::serveOn(sdbus::IConnection* connection)
{
    object_.reset();
    if (connection == nullptr) {
        return;
    }
    try {
        auto object = sdbus::createObject(*connection, std::string(kObjectPath));
        const std::string interface(kInterface);
        for (const auto& property : statusProperties()) {
            object->registerProperty(interface, property.name, property.signature,
                                     [this, write = property.write](sdbus::PropertyGetReply& reply) {
                                         write(reply, status());
                                     });
        }
        object->finishRegistration();
        object_ = std::move(object);
    } catch (const std::exception& error) {
        Log::warning("[IPC] status: cannot serve {} on the session bus: {}", kObjectPath, error.what());
    }
}

void DBusStatusPublisher::announce(const ScannerStatus& before, const ScannerStatus& after)
{
    if (!object_) {
        return;
    }
    std::vector<std::string> changed;
    for (const auto& property : statusProperties()) {
        if (property.differs(before, after)) {
            changed.emplace_back(property.name);
        }
    }
    try {
        object_->emitPropertiesChangedSignal(std::string(kInterface), changed);
    } catch (const std::exception& error) {
        Log::warning("[IPC] status: cannot announce a change: {}", error.what());
    }
}

}  // namespace platform
