#pragma once

// Tells the service manager how the daemon's start and stop go, for a
// Type=notify unit. Outside systemd (no NOTIFY_SOCKET) both do nothing.
class SystemdNotifier {
public:
    SystemdNotifier() = delete;

    // The companion can reach the daemon from now on.
    static void ready();
    // The daemon has begun to exit.
    static void stopping();
};
