// The emulated NetLib's link to the network proxy: whether NetLib is open on the proxy, and
// the close event through which the frontend's proxy client learns that it must disconnect.
#pragma once

#include <cstdint>

#include "emulator/EmEvent.h"

class NetworkProxy {
public:
    // The device was reset or the session replaced: a NetLib left open disconnects its client,
    // and a network call the host has not served yet fails for the guest.
    void Reset();

    uint32_t GetOpenCount() const { return fOpenCount; }
    // A connect the host served: NetLib is open on the proxy.
    void Opened() { ++fOpenCount; }
    EmEvent<>& CloseEvent() { return fCloseEvent; }

private:
    uint32_t fOpenCount = 0;  // 0: NetLib closed
    EmEvent<> fCloseEvent;
};

extern NetworkProxy gNetworkProxy;

// Set once at start-up when a proxy client exists (--net-native or --net-proxy): the NetLib
// patches then send the emulated program's network calls to it instead of the ROM's NetLib.
extern bool gNetRedirect;
