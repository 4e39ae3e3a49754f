#pragma once

#include <memory>
#include <string_view>

#include "core/Registration.h"
#include "notify/StatusPublisher.h"

namespace sdbus {
class IConnection;
class IObject;
}

namespace platform {

class DBusNameOwnership;

// The scanner's status as an object on the session bus, served on the
// connection that owns the scanner's name, made again on each new connection
// before the name is taken there. Its properties are read-only; each change is one
// PropertiesChanged signal naming the properties that changed, so a reader
// needs no polling and the bus carries nothing between changes.
class DBusStatusPublisher final : public StatusPublisher {
public:
    static constexpr std::string_view kObjectPath = "/local/BeaconScanner";
    static constexpr std::string_view kInterface = "local.BeaconScanner.Status";

    DBusStatusPublisher(DBusNameOwnership& names, ScannerStatus initial);
    ~DBusStatusPublisher() override;
    DBusStatusPublisher(const DBusStatusPublisher&) = delete;
    DBusStatusPublisher& operator=(const DBusStatusPublisher&) = delete;

protected:
    void announce(const ScannerStatus& before, const ScannerStatus& after) override;

private:
    void serveOn(sdbus::IConnection* connection);

    std::unique_ptr<sdbus::IObject> object_;
    Registration connectionHandler_;
};

}  // namespace platform
