// The proxy client of --net-native: each connect opens an in-process network session, each
// request goes to that session's thread and the caller waits for its response.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "network/NetworkSession.h"
#include "network/ProxyClient.h"

// How long the emulator waits for the session, so that no host call of it can hold the window:
// a host or service look-up the resolver leaves unanswered is answered as "try again" after
// `lookUp`; a response that has not come after `response` fails the call, and the late response
// is dropped when it comes. The defaults outlast the 10 s that a socket operation may wait.
struct NativeNetworkLimits {
    std::chrono::milliseconds lookUp = kLookUpLimit;
    std::chrono::milliseconds response{NetworkSession::kMaxWaitMs + 5000};
};

class ProxyClientNative : public ProxyClient {
public:
    // Points the sessions' response hook at this client.
    explicit ProxyClientNative(NativeNetworkLimits limits = {});
    // Closes the session and unhooks the client.
    ~ProxyClientNative() override;

    bool Connect() override;  // false when the system refuses the session's thread
    void Disconnect() override;
    bool Send(const uint8_t* data, uint32_t length) override;
    // Waits until the session has answered, at most the response limit.
    std::optional<std::vector<uint8_t>> Receive() override;

    // The response hook's target: a session's response, kept when it belongs to this client's
    // session and dropped with a line otherwise.
    void OnSessionResponse(uint32_t sessionId, const uint8_t* data, uint32_t length);

private:
    const NativeNetworkLimits fLimits;
    std::mutex fMutex;  // guards everything below
    std::condition_variable fReady;
    uint32_t fSessionId = 0;
    bool fHasSession = false;
    // Responses of this session that Receive gave up on; the session answers in order, so the
    // next ones it delivers are theirs.
    uint32_t fAbandoned = 0;
    std::optional<std::vector<uint8_t>> fResponse;
};
