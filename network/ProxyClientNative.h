// The proxy client of --net-native: each connect opens an in-process network session, each
// request goes to that session's thread and the caller waits for its response.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "network/ProxyClient.h"

class ProxyClientNative : public ProxyClient {
public:
    // Points the sessions' response hook at this client.
    ProxyClientNative();
    // Closes the session and unhooks the client.
    ~ProxyClientNative() override;

    bool Connect() override;  // always true
    void Disconnect() override;
    bool Send(const uint8_t* data, uint32_t length) override;
    // Waits until the session has answered: every request it took is answered within its
    // longest wait.
    std::optional<std::vector<uint8_t>> Receive() override;

    // The response hook's target: a session's response, kept when it belongs to this client's
    // session and dropped with a line otherwise.
    void OnSessionResponse(uint32_t sessionId, const uint8_t* data, uint32_t length);

private:
    std::mutex fMutex;  // guards everything below
    std::condition_variable fReady;
    uint32_t fSessionId = 0;
    bool fHasSession = false;
    std::optional<std::vector<uint8_t>> fResponse;
};
