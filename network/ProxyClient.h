// The transport between the emulator and whoever serves its redirected NetLib calls: a remote
// network proxy (ProxyClientWs) or the in-process network session. The main thread hands over one
// encoded request at a time and waits for its encoded response.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class ProxyClient {
public:
    virtual ~ProxyClient() = default;

    // Opens the transport; false (with the reason printed) when it cannot.
    virtual bool Connect() = 0;
    // Closes it; harmless when not connected.
    virtual void Disconnect() = 0;
    // Hands over one encoded request and waits until it has been taken. False when not connected,
    // for an empty request, or when the transport failed.
    virtual bool Send(const uint8_t* data, uint32_t length) = 0;
    // Waits for one encoded response; nothing when none will come (not connected, the transport
    // failed or gave up waiting).
    virtual std::optional<std::vector<uint8_t>> Receive() = 0;
};
