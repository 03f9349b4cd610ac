/*
 * Reaches a remote proxy in two legs over one WebsocketTransport. Connect POSTs a handshake,
 * checks the reply's JSON version window and takes its token, then opens a WebSocket carrying that
 * token. After that, the calling thread's Send and Receive and the worker's callbacks meet under
 * fMutex. Send waits for OnSent to clear fOutboundPending, and Receive waits for OnMessage to set
 * fInboundPending. OnEnded or a timeout clears fRunning so that every waiter returns.
 */
#include "network/ProxyClientWs.h"

#include <cstdio>

#include "network/HandshakeJson.h"

namespace {

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string EscapeQueryValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // Bytes are taken unsigned so c >> 4 stays within 0..15 for bytes above 0x7F.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            // High nibble, then low nibble: a space (0x20) becomes %20.
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

}  // namespace

ProxyClientWs::ProxyClientWs(proxyClientWs::Config config, LogSink log)
    : fConfig(std::move(config)), fLog(std::move(log)) {
    if (fConfig.insecure) {
        Print(
            "WARNING: --proxy-insecure: the network proxy's certificate and host name are not "
            "checked");
    }
    if (!fConfig.secure && (fConfig.username || fConfig.password)) {
        Print("WARNING: the network proxy's credentials travel unencrypted over http");
    }
}

ProxyClientWs::~ProxyClientWs() {
    Disconnect();
}

void ProxyClientWs::Print(const std::string& line) const {
    if (fLog) {
        fLog(line);
    } else {
        std::fprintf(stderr, "%s\n", line.c_str());
    }
}

bool ProxyClientWs::Connect() {
    // The new transport is stored only after both legs succeed, so any failure leaves the client
    // disconnected and the local transport destroyed.
    Disconnect();
    std::string error;
    std::unique_ptr<WebsocketTransport> transport = WebsocketTransport::Create(fConfig, error);
    if (!transport) {
        Print("failed to handshake with proxy: " + error);
        return false;
    }
    std::optional<std::string> token = Handshake(*transport);
    if (!token) return false;
    if (!ConnectWebsocket(*transport, *token)) return false;
    fTransport = std::move(transport);
    fConnected = true;
    return true;
}

std::optional<std::string> ProxyClientWs::Handshake(WebsocketTransport& transport) {
    // This URL is built only for the message; the POST itself uses the path alone.
    const std::string url = std::string(fConfig.secure ? "https" : "http") + "://" + fConfig.host +
                            ":" + std::to_string(fConfig.port) + fConfig.path +
                            "/network-proxy/handshake";
    if (!transport.TargetValid()) {
        Print("bad proxy URL " + url);
        return std::nullopt;
    }

    WebsocketTransport::HttpResponse response;
    // The deadline is absolute, so the whole POST, body included, must finish within
    // fConnectTimeout.
    const std::string error =
        transport.Post(fConfig.path + "/network-proxy/handshake", kHandshakeBodyLimit,
                       WebsocketTransport::Clock::now() + fConnectTimeout, response);
    if (!error.empty()) {
        Print("failed to handshake with proxy: " + error);
        return std::nullopt;
    }
    if (response.status != 200) {
        Print("handshake failed with HTTP " + std::to_string(response.status));
        return std::nullopt;
    }

    JsonDocument document(JsonDocument::kHandshakeCapacity);
    const JsonValue& root = document.Root();
    if (document.Parse(response.body.data(), response.body.size(),
                       JsonDocument::kHandshakeNesting) != JsonParseError::none ||
        !root.IsObject()) {
        Print("invalid handshake response from proxy");
        return std::nullopt;
    }
    const JsonValue* version = root.Member("version");
    const JsonValue* compatVersion = root.Member("compatVersion");
    // Our version must lie within the proxy's window. With ours at 3, version 4 and compatVersion
    // 2 pass, while version 2 fails and compatVersion 4 fails.
    if (!version || !version->IsInt32() || version->AsInt32() < kProtocolVersion ||
        !compatVersion || !compatVersion->IsInt32() ||
        compatVersion->AsInt32() > kProtocolVersion) {
        Print("handshake failed: version mismatch");
        return std::nullopt;
    }
    const JsonValue* token = root.Member("token");
    if (!token || !token->IsString()) {
        Print("no token in handshake");
        return std::nullopt;
    }
    return std::string(token->AsString());
}

bool ProxyClientWs::ConnectWebsocket(WebsocketTransport& transport, const std::string& token) {
    // The printed URL stops at "token=", so log lines never carry the token.
    const std::string url = std::string(fConfig.secure ? "wss" : "ws") + "://" + fConfig.host +
                            ":" + std::to_string(fConfig.port) + fConfig.path +
                            "/network-proxy/connect?token=";
    if (!transport.TargetValid()) {
        Print("bad connect URL " + url);
        return false;
    }

    {
        // These flags are reset before the callbacks are handed over, so the worker's first report
        // finds no leftovers from an earlier connection.
        std::lock_guard lock(fMutex);
        fRunning = true;
        fInboundPending = false;
        fOutboundPending = false;
    }
    // The callbacks capture this and run on the worker, which Disconnect waits for before the
    // client goes away.
    WebsocketTransport::Events events{
        [this](const uint8_t* data, size_t length, bool text) { OnMessage(data, length, text); },
        [this] { OnSent(); },
        [this](const std::string& line) { Print(line); },
        [this] { OnEnded(); },
    };
    const std::string error = transport.OpenWebsocket(
        fConfig.path + "/network-proxy/connect?token=" + EscapeQueryValue(token), kMaxMessageSize,
        WebsocketTransport::Clock::now() + fConnectTimeout, std::move(events));
    if (!error.empty()) {
        Print("proxy connection failed " + error);
        // fConnected stays false here, so Send and Receive return at once.
        std::lock_guard lock(fMutex);
        fRunning = false;
        return false;
    }
    return true;
}

void ProxyClientWs::Disconnect() {
    // After Abandon, fConnected is still true, so Disconnect still destroys the transport.
    if (!fConnected) return;
    fTransport.reset();  // closes the connection and waits for its worker
    fConnected = false;
    std::lock_guard lock(fMutex);
    fRunning = false;
    fInboundPending = false;
    fOutboundPending = false;
}

bool ProxyClientWs::Send(const uint8_t* data, uint32_t length) {
    if (!fConnected || length == 0) return false;
    std::unique_lock lock(fMutex);
    if (!fRunning) return false;
    // An answer nobody asked for (or nobody collected) must not pass for this request's.
    if (fInboundPending) {
        Print("WARNING: overwriting pending message");
        fInboundPending = false;
        fInbound.clear();
    }
    // This is set while holding the lock, and OnSent needs the same lock, so the flag cannot be
    // cleared before the wait starts.
    fOutboundPending = true;
    fTransport->Write(std::vector<uint8_t>(data, data + length));
    if (!fCondition.wait_for(lock, fResponseTimeout,
                             [this] { return !fOutboundPending || !fRunning; })) {
        Abandon(lock, "did not take the request");
        return false;
    }
    // This is false when the wait ended because the worker stopped before taking the request.
    return !fOutboundPending;
}

std::optional<std::vector<uint8_t>> ProxyClientWs::Receive() {
    if (!fConnected) return std::nullopt;
    std::unique_lock lock(fMutex);
    if (!fCondition.wait_for(lock, fResponseTimeout,
                             [this] { return fInboundPending || !fRunning; })) {
        Abandon(lock, "did not answer");
        return std::nullopt;
    }
    // Woken by the worker ending, not by a message.
    if (!fInboundPending) return std::nullopt;
    fInboundPending = false;
    std::vector<uint8_t> message = std::move(fInbound);
    // The moved-from vector is cleared so its state is known.
    fInbound.clear();
    return message;
}

void ProxyClientWs::Abandon(std::unique_lock<std::mutex>& lock, const char* reason) {
    // Whole seconds print as seconds: 30000 prints "30 s", while 2500 prints "2500 ms".
    const auto milliseconds = fResponseTimeout.count();
    Print(std::string("network proxy ") + reason + " within " +
          (milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                    : std::to_string(milliseconds) + " ms") +
          "; closing connection");
    // Clearing fRunning makes waiting and later Send and Receive calls fail. Close runs after
    // unlocking because the worker's callbacks lock fMutex.
    fRunning = false;
    lock.unlock();
    fTransport->Close();
}

void ProxyClientWs::OnMessage(const uint8_t* data, size_t length, bool text) {
    // Only binary frames carry responses.
    if (text) {
        Print("WARNING: ignoring unexpected text frame");
        return;
    }
    std::lock_guard lock(fMutex);
    if (fInboundPending) Print("WARNING: overwriting pending message");
    fInbound.assign(data, data + length);
    fInboundPending = true;
    // Send and Receive share one condition variable with different predicates, so all waiters are
    // woken to recheck.
    fCondition.notify_all();
}

void ProxyClientWs::OnSent() {
    std::lock_guard lock(fMutex);
    fOutboundPending = false;
    fCondition.notify_all();
}

void ProxyClientWs::OnEnded() {
    std::lock_guard lock(fMutex);
    // Ends every pending wait, whose predicates also accept !fRunning.
    fRunning = false;
    fCondition.notify_all();
}
