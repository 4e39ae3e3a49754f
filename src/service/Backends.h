#pragma once

// The one place where the product's platform backends are chosen: the
// Bluetooth central and the distributed notification center.
class Backends {
public:
    enum class Session { OnlyScanner, AnotherScannerRuns };

    // Connects to the session bus and takes the scanner's name there. When
    // another scanner holds it, logs one line and installs nothing: this
    // process is to end without publishing. Without a session bus the scanner
    // runs as it always did, its posts dropped with a log line.
    static Session installProductBackends();
};
