#pragma once

// Tells the service manager how the daemon's start and stop go, for a
// Type=notify unit: ready when told, stopping when it goes. Outside systemd
// (no NOTIFY_SOCKET) it tells nothing.
class SystemdNotifier {
public:
    SystemdNotifier() = default;
    // The daemon has begun to exit.
    ~SystemdNotifier();
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

    // The companion can reach the daemon from now on.
    void ready();
};
