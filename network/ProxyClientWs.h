// The client of a remote network proxy: an HTTP POST handshake yields a token, then a WebSocket
// carries each request and each response as one binary frame. WebsocketTransport does both legs on
// the wire (with TLS for https and wss); a worker thread of its own runs the connection's I/O.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "network/ProxyClient.h"
#include "network/ProxyUri.h"
#include "network/WebsocketTransport.h"

class ProxyClientWs final : public ProxyClient {
public:
    static constexpr int kProtocolVersion = 3;
    static constexpr size_t kHandshakeBodyLimit = 2048;
    // The largest legitimate message is a 65,535-byte receive with its envelope; anything larger
    // from the proxy ends the connection instead of growing the host's buffers.
    static constexpr size_t kMaxMessageSize = 66 * 1024;
    // For the handshake and for the WebSocket upgrade, each from start to end.
    static constexpr std::chrono::milliseconds kConnectTimeout{5000};
    // A proxy silent for this long is taken as gone: the pending call fails and the connection
    // closes, so that the window, console and GDB stub come back.
    static constexpr std::chrono::milliseconds kResponseTimeout{30000};

    // Receives every diagnostic line (without its line end); standard error when none is given.
    using LogSink = std::function<void(const std::string& line)>;

    explicit ProxyClientWs(proxyClientWs::Config config, LogSink log = {});
    // Disconnects first.
    ~ProxyClientWs() override;

    bool Connect() override;
    void Disconnect() override;
    bool Send(const uint8_t* data, uint32_t length) override;
    std::optional<std::vector<uint8_t>> Receive() override;

    void SetResponseTimeout(std::chrono::milliseconds timeout) { fResponseTimeout = timeout; }
    void SetConnectTimeout(std::chrono::milliseconds timeout) { fConnectTimeout = timeout; }

private:
    // The handshake's token, or nothing (reason printed).
    std::optional<std::string> Handshake(WebsocketTransport& transport);
    bool ConnectWebsocket(WebsocketTransport& transport, const std::string& token);
    void Print(const std::string& line) const;
    // The connection is of no more use: Send and Receive fail from now on, and the worker ends.
    void Abandon(std::unique_lock<std::mutex>& lock, const char* reason);

    // Called on the worker thread.
    void OnMessage(const uint8_t* data, size_t length, bool text);
    void OnSent();
    void OnEnded();

    proxyClientWs::Config fConfig;
    LogSink fLog;
    std::chrono::milliseconds fResponseTimeout = kResponseTimeout;
    std::chrono::milliseconds fConnectTimeout = kConnectTimeout;
    bool fConnected = false;
    std::unique_ptr<WebsocketTransport> fTransport;

    std::mutex fMutex;
    std::condition_variable fCondition;
    bool fRunning = false;  // from a successful connect until the worker ends or is abandoned
    std::vector<uint8_t> fInbound;
    bool fInboundPending = false;
    bool fOutboundPending = false;
};
