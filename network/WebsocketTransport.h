// The network proxy's two legs on the wire: the handshake's HTTP POST and the WebSocket that then
// carries the messages, over TCP or TLS. Boost.Beast, Asio and OpenSSL stay inside
// WebsocketTransport.cpp (their headers are the slowest to compile in the tree); ProxyClientWs
// keeps the protocol's rules and reaches the wire only through this interface.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "network/ProxyUri.h"

class WebsocketTransport {
public:
    using Clock = std::chrono::steady_clock;

    // What the connection's worker thread reports, on that thread.
    struct Events {
        std::function<void(const uint8_t* data, size_t length, bool text)> message;
        std::function<void()> sent;
        std::function<void(const std::string& line)> log;
        std::function<void()> ended;  // the worker ends; the last call it makes
    };

    struct HttpResponse {
        unsigned status = 0;
        std::string body;
    };

    // Prepares a transport for the configuration's host and certificate rules. Nothing when the
    // CA file cannot be read; `error` then says why.
    static std::unique_ptr<WebsocketTransport> Create(const proxyClientWs::Config& config,
                                                      std::string& error);

    // Closes the connection and waits for its worker.
    virtual ~WebsocketTransport() = default;

    // False for a URL no request should carry: no host, a port outside 1-65535, characters outside
    // printable ASCII in the path, or others in a host name.
    virtual bool TargetValid() const = 0;

    // POSTs an empty body to `target` (path and query) on a connection of its own and reads the
    // answer, whose body may hold at most `bodyLimit` bytes. An error text, empty on success.
    virtual std::string Post(const std::string& target, size_t bodyLimit,
                             Clock::time_point deadline, HttpResponse& response) = 0;

    // Opens the WebSocket at `target`, each message one unfragmented binary frame, messages from the
    // peer limited to `maxMessageSize` bytes; on success a worker thread runs the connection and
    // reports through `events`. An error text, empty on success.
    virtual std::string OpenWebsocket(const std::string& target, size_t maxMessageSize,
                                      Clock::time_point deadline, Events events) = 0;

    // From any thread, once the WebSocket is open: sends one message; `events.sent` follows when it
    // has gone. One write at a time.
    virtual void Write(std::vector<uint8_t> message) = 0;

    // From any thread: closes the connection; the worker ends.
    virtual void Close() = 0;
};
