/*
 * Connects the emulator's requests to an in-process network session. Send passes each request to
 * the session by id, and the session's answer comes back through a response hook that stores it
 * under fMutex and wakes Receive. Answers are matched to the current session id, and answers
 * Receive already gave up on are counted and dropped as they arrive.
 */
#include "network/ProxyClientNative.h"

#include <cstdio>

#include "network/NetworkSession.h"

namespace {

// Plain-function trampoline for the hook; target is the pointer the constructor registered.
void ResponseHook(void* target, uint32_t sessionId, const uint8_t* data, uint32_t length) {
    static_cast<ProxyClientNative*>(target)->OnSessionResponse(sessionId, data, length);
}

}  // namespace

ProxyClientNative::ProxyClientNative(NativeNetworkLimits limits) : fLimits(limits) {
    SetSessionResponseHook(ResponseHook, this);
}

ProxyClientNative::~ProxyClientNative() {
    Disconnect();
    SetSessionResponseHook(nullptr, nullptr);
}

bool ProxyClientNative::Connect() {
    // Closing any earlier session first means two sessions never answer into the same client.
    Disconnect();
    const std::optional<uint32_t> id = OpenNetworkSession(fLimits.lookUp);
    if (!id) return false;
    std::lock_guard lock(fMutex);
    fSessionId = *id;
    fHasSession = true;
    fAbandoned = 0;  // late answers of the old session no longer match its id
    fResponse.reset();
    return true;
}

void ProxyClientNative::Disconnect() {
    uint32_t id;
    {
        std::lock_guard lock(fMutex);
        if (!fHasSession) return;
        fHasSession = false;
        id = fSessionId;
    }
    // The id is copied under the lock and the session is closed after releasing it, so
    // OnSessionResponse can still take fMutex meanwhile.
    CloseNetworkSession(id);
}

bool ProxyClientNative::Send(const uint8_t* data, uint32_t length) {
    uint32_t id;
    {
        std::lock_guard lock(fMutex);
        if (!fHasSession) {
            std::fputs("ERROR: rpc send without pending session\n", stderr);
            return false;
        }
        id = fSessionId;
    }
    // If the answer arrives before Receive starts waiting, it waits in fResponse.
    return DispatchToNetworkSession(id, data, length);
}

std::optional<std::vector<uint8_t>> ProxyClientNative::Receive() {
    std::unique_lock lock(fMutex);
    if (!fReady.wait_for(lock, fLimits.response, [this] { return fResponse.has_value(); })) {
        // The session is stuck in a host call; the emulated call fails instead of the window
        // freezing, and the answer, should it come, is not taken for the next request's.
        if (fHasSession) ++fAbandoned;
        std::fprintf(stderr, "ERROR: no rpc response within %lld ms\n", static_cast<long long>(fLimits.response.count()));
        return std::nullopt;
    }
    std::optional<std::vector<uint8_t>> response = std::move(fResponse);
    // A moved-from optional still holds a value, so the slot must be reset or the next Receive
    // would return at once.
    fResponse.reset();
    return response;
}

void ProxyClientNative::OnSessionResponse(uint32_t sessionId, const uint8_t* data, uint32_t length) {
    {
        std::lock_guard lock(fMutex);
        if (!fHasSession) {
            std::fputs("ERROR: rpc response without pending session\n", stderr);
            return;
        }
        if (sessionId != fSessionId) {
            std::fputs("ERROR: session ID mismatch\n", stderr);
            return;
        }
        // Example: two timed-out Receives leave fAbandoned at 2, so the next two answers are
        // dropped and the third is kept.
        if (fAbandoned > 0) {
            --fAbandoned;
            std::fputs("ERROR: dropping an rpc response that came too late\n", stderr);
            return;
        }
        if (fResponse) std::fputs("ERROR: rpc response while there is pending data\n", stderr);
        fResponse.emplace(data, data + length);
    }
    fReady.notify_one();
}
