#pragma once

#include <memory>
#include <string>
#include <vector>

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
    // Where the status is served and the name a reader sees for each of its
    // members; the product chooses them.
    struct Names {
        std::string objectPath;
        std::string interface;
        std::string bluetoothState;
        std::string beaconCount;
        std::string lastPublication;
        std::string companionAnswered;
        std::string version;
    };

    DBusStatusPublisher(DBusNameOwnership& names, Names published, ScannerStatus initial);
    ~DBusStatusPublisher() override;
    DBusStatusPublisher(const DBusStatusPublisher&) = delete;
    DBusStatusPublisher& operator=(const DBusStatusPublisher&) = delete;

protected:
    void announce(const ScannerStatus& before, const ScannerStatus& after) override;

private:
    struct Property;

    // The property that shows Member under name.
    template <auto Member>
    static Property property(std::string name);
    void serveOn(sdbus::IConnection* connection);

    std::string objectPath_;
    std::string interface_;
    std::vector<Property> properties_;
    std::unique_ptr<sdbus::IObject> object_;
    Registration connectionHandler_;
};

}  // namespace platform
