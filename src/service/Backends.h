#pragma once

// The one place where the product's platform backends are chosen: the
// Bluetooth central and the distributed notification center.
class Backends {
public:
    static void installProductBackends();
};
