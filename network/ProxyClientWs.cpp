#include "network/ProxyClientWs.h"

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <cstdio>
#include <thread>
#include <type_traits>

#include "network/HandshakeJson.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

using Clock = std::chrono::steady_clock;
using PlainStream = tcp::socket;
using TlsStream = beast::ssl_stream<tcp::socket>;

template <class Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

constexpr const char* kUserAgent = "quarvel";

std::string Base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    out.resize(size_t(length));
    return out;
}

// Percent-encodes everything but the unreserved characters of RFC 3986.
std::string EscapeQueryValue(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '-' || c == '.' || c == '_' || c == '~') {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Where to connect and what to call the host in requests and certificates.
struct Target {
    std::string host;        // without the brackets of an IPv6 literal
    bool isAddress = false;  // an IP literal: no SNI, checked against the certificate's addresses
    std::string port;
    std::string hostHeader;  // as the URI wrote it, with the port
    std::string path;

    // False for a URL that no request should carry: no host, a port outside 1-65535, characters
    // outside printable ASCII in the path, or others in a host name.
    bool Set(const proxyClientWs::Config& config) {
        host = config.host;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        error_code ec;
        asio::ip::make_address(host, ec);
        isAddress = !ec;
        if (host.empty() || (config.host.front() == '[' && !isAddress)) return false;
        for (char c : host) {
            const bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
            if (!nameChar && !isAddress) return false;
        }
        if (config.port == 0 || config.port > 65535) return false;
        for (char c : config.path) {
            if (c <= ' ' || c > '~') return false;
        }
        port = std::to_string(config.port);
        hostHeader = config.host + ":" + port;
        path = config.path;
        return true;
    }
};

// Runs the I/O context on this thread until the operation that `start` began has completed,
// cancelling it through `cancel` when the deadline passes first.
template <class Start, class Cancel>
error_code Await(asio::io_context& io, Clock::time_point deadline, Start&& start, Cancel&& cancel) {
    std::optional<error_code> result;
    bool timedOut = false;
    asio::steady_timer timer(io, deadline);
    timer.async_wait([&](error_code ec) {
        if (!ec && !result) {
            timedOut = true;
            cancel();
        }
    });
    start([&](error_code ec) {
        result = ec;
        timer.cancel();
    });
    io.restart();
    io.run();
    if (timedOut) return beast::error::timeout;
    return result.value_or(asio::error::operation_aborted);
}

// Adapts a completion handler that takes only the error to an operation that also reports a
// result (a byte count, the endpoint connected to) the caller does not need.
template <class Done>
auto ErrorOnly(Done done) {
    return [done](error_code ec, auto&&...) { done(ec); };
}

struct LinkEvents {
    std::function<void(const uint8_t* data, size_t length, bool text)> message;
    std::function<void()> sent;
    std::function<void(const std::string& line)> failed;
};

}  // namespace

// The established WebSocket; after the upgrade it is touched only on the worker thread.
class WebsocketLinkBase {
public:
    virtual ~WebsocketLinkBase() = default;
    virtual void StartReading() = 0;
    virtual void Write(const std::vector<uint8_t>& message) = 0;
    virtual void Close() = 0;
};

struct ProxyClientWs::Session {
    asio::io_context io;
    ssl::context tls{ssl::context::tls_client};
    Target target;
    std::unique_ptr<WebsocketLinkBase> link;
    std::thread worker;
};

namespace {

template <class Stream>
class WebsocketLink final : public WebsocketLinkBase {
public:
    WebsocketLink(ProxyClientWs::Session& session, LinkEvents events)
        : fWs(MakeStream(session)), fEvents(std::move(events)) {}

    websocket::stream<Stream>& Ws() { return fWs; }

    void StartReading() override {
        fWs.async_read(fBuffer, [this](error_code ec, size_t) { OnRead(ec); });
    }

    void Write(const std::vector<uint8_t>& message) override {
        fWs.async_write(asio::buffer(message), [this](error_code ec, size_t) {
            if (ec)
                Fail(ec, "error writing to websocket; closing connection");
            else
                fEvents.sent();
        });
    }

    void Close() override {
        fClosed = true;
        error_code ignored;
        beast::get_lowest_layer(fWs).close(ignored);
    }

private:
    static websocket::stream<Stream> MakeStream(ProxyClientWs::Session& session) {
        if constexpr (kIsTls<Stream>)
            return websocket::stream<Stream>(session.io, session.tls);
        else
            return websocket::stream<Stream>(session.io);
    }

    void OnRead(error_code ec) {
        if (ec) {
            Fail(ec, "error reading from websocket; closing connection");
            return;
        }
        const auto data = fBuffer.cdata();
        fEvents.message(static_cast<const uint8_t*>(data.data()), data.size(), fWs.got_text());
        fBuffer.consume(fBuffer.size());
        StartReading();
    }

    void Fail(error_code ec, const char* line) {
        if (!fClosed) {
            if (ec == websocket::error::message_too_big) {
                fEvents.failed("message from network proxy larger than " +
                               std::to_string(ProxyClientWs::kMaxMessageSize) + " bytes");
            }
            fEvents.failed(line);
        }
        Close();
    }

    websocket::stream<Stream> fWs;
    LinkEvents fEvents;
    beast::flat_buffer fBuffer;
    bool fClosed = false;
};

// Resolves and connects the stream's socket and, for TLS, performs the TLS handshake with the
// host name sent (SNI) and checked against the certificate unless checks are off.
template <class Stream>
error_code OpenStream(ProxyClientWs::Session& session, Stream& stream, bool verify,
                      Clock::time_point deadline) {
    const Target& target = session.target;
    tcp::resolver resolver(session.io);
    tcp::resolver::results_type endpoints;
    error_code ec = Await(
        session.io, deadline,
        [&](auto done) {
            resolver.async_resolve(
                target.host, target.port,
                [&endpoints, done](error_code ec, tcp::resolver::results_type results) {
                    endpoints = std::move(results);
                    done(ec);
                });
        },
        [&] { resolver.cancel(); });
    if (ec) return ec;

    tcp::socket& socket = beast::get_lowest_layer(stream);
    auto closeSocket = [&] {
        error_code ignored;
        socket.close(ignored);
    };
    ec = Await(
        session.io, deadline,
        [&](auto done) { asio::async_connect(socket, endpoints, ErrorOnly(done)); }, closeSocket);
    if (ec || !kIsTls<Stream>) return ec;

    if constexpr (kIsTls<Stream>) {
        SSL* handle = stream.native_handle();
        if (!target.isAddress) SSL_set_tlsext_host_name(handle, target.host.c_str());
        if (verify) {
            X509_VERIFY_PARAM* param = SSL_get0_param(handle);
            X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            const int set = target.isAddress
                                ? X509_VERIFY_PARAM_set1_ip_asc(param, target.host.c_str())
                                : X509_VERIFY_PARAM_set1_host(param, target.host.c_str(), 0);
            if (set != 1) return asio::error::invalid_argument;
        }
        ec = Await(
            session.io, deadline,
            [&](auto done) { stream.async_handshake(ssl::stream_base::client, done); },
            closeSocket);
    }
    return ec;
}

struct HandshakeResponse {
    unsigned status = 0;
    std::string body;
};

template <class Stream>
error_code PostHandshake(ProxyClientWs::Session& session, const proxyClientWs::Config& config,
                         Clock::time_point deadline, HandshakeResponse& response) {
    Stream stream = [&] {
        if constexpr (kIsTls<Stream>)
            return Stream(session.io, session.tls);
        else
            return Stream(session.io);
    }();
    error_code ec = OpenStream(session, stream, !config.insecure, deadline);
    tcp::socket& socket = beast::get_lowest_layer(stream);
    auto closeSocket = [&] {
        error_code ignored;
        socket.close(ignored);
    };
    if (ec) return ec;

    http::request<http::empty_body> request{http::verb::post,
                                            session.target.path + "/network-proxy/handshake", 11};
    request.set(http::field::host, session.target.hostHeader);
    request.set(http::field::user_agent, kUserAgent);
    if (config.username || config.password) {
        request.set(
            http::field::authorization,
            "Basic " + Base64(config.username.value_or("") + ":" + config.password.value_or("")));
    }
    request.prepare_payload();
    ec = Await(
        session.io, deadline,
        [&](auto done) { http::async_write(stream, request, ErrorOnly(done)); }, closeSocket);
    if (ec) return ec;

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(ProxyClientWs::kHandshakeBodyLimit);
    ec = Await(
        session.io, deadline,
        [&](auto done) { http::async_read_header(stream, buffer, parser, ErrorOnly(done)); },
        closeSocket);
    // Boost 1.74's parser lets a declared Content-Length pass its body limit (it holds only for
    // chunked bodies and those read to the end), so the declared length is checked here.
    if (!ec && parser.content_length().value_or(0) > ProxyClientWs::kHandshakeBodyLimit) {
        ec = http::error::body_limit;
    }
    if (!ec && !parser.is_done()) {
        ec = Await(
            session.io, deadline,
            [&](auto done) { http::async_read(stream, buffer, parser, ErrorOnly(done)); },
            closeSocket);
    }
    closeSocket();
    if (ec) return ec;
    response.status = parser.get().result_int();
    response.body = std::move(parser.get().body());
    return {};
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
    Disconnect();
    auto session = std::make_unique<Session>();
    if (fConfig.secure) {
        error_code ec;
        if (fConfig.insecure) {
            session->tls.set_verify_mode(ssl::verify_none);
        } else {
            session->tls.set_verify_mode(ssl::verify_peer);
            session->tls.set_default_verify_paths(ec);
            if (!ec && fConfig.caFile) session->tls.load_verify_file(*fConfig.caFile, ec);
        }
        if (ec) {
            Print("failed to handshake with proxy: unable to read the CA file " +
                  fConfig.caFile.value_or("") + " (" + ec.message() + ")");
            return false;
        }
    }
    std::optional<std::string> token = Handshake(*session);
    if (!token) return false;
    fSession = std::move(session);
    if (!ConnectWebsocket(*fSession, *token)) {
        fSession.reset();
        return false;
    }
    fConnected = true;
    return true;
}

std::optional<std::string> ProxyClientWs::Handshake(Session& session) {
    const std::string url = std::string(fConfig.secure ? "https" : "http") + "://" + fConfig.host +
                            ":" + std::to_string(fConfig.port) + fConfig.path +
                            "/network-proxy/handshake";
    if (!session.target.Set(fConfig)) {
        Print("bad proxy URL " + url);
        return std::nullopt;
    }

    const Clock::time_point deadline = Clock::now() + kConnectTimeout;
    HandshakeResponse response;
    const error_code ec = fConfig.secure
                              ? PostHandshake<TlsStream>(session, fConfig, deadline, response)
                              : PostHandshake<PlainStream>(session, fConfig, deadline, response);
    if (ec) {
        Print("failed to handshake with proxy: " + ec.message());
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

bool ProxyClientWs::ConnectWebsocket(Session& session, const std::string& token) {
    const std::string url = std::string(fConfig.secure ? "wss" : "ws") + "://" + fConfig.host +
                            ":" + std::to_string(fConfig.port) + fConfig.path +
                            "/network-proxy/connect?token=";
    if (!session.target.Set(fConfig)) {
        Print("bad connect URL " + url);
        return false;
    }
    const std::string target =
        session.target.path + "/network-proxy/connect?token=" + EscapeQueryValue(token);

    LinkEvents events{
        [this](const uint8_t* data, size_t length, bool text) { OnMessage(data, length, text); },
        [this] { OnSent(); },
        [this](const std::string& line) { Print(line); },
    };
    const Clock::time_point deadline = Clock::now() + kConnectTimeout;
    auto upgrade = [&](auto& link) -> error_code {
        auto& ws = link.Ws();
        error_code ec = OpenStream(session, ws.next_layer(), !fConfig.insecure, deadline);
        if (ec) return ec;
        std::optional<std::string> authorization;
        if (fConfig.username || fConfig.password) {
            authorization = "Basic " + Base64(fConfig.username.value_or("") + ":" +
                                              fConfig.password.value_or(""));
        }
        ws.set_option(
            websocket::stream_base::decorator([authorization](websocket::request_type& request) {
                request.set(http::field::user_agent, kUserAgent);
                if (authorization) request.set(http::field::authorization, *authorization);
            }));
        ws.read_message_max(kMaxMessageSize);
        ws.auto_fragment(false);  // one frame per message
        ws.binary(true);
        return Await(
            session.io, deadline,
            [&](auto done) { ws.async_handshake(session.target.hostHeader, target, done); },
            [&] {
                error_code ignored;
                beast::get_lowest_layer(ws).close(ignored);
            });
    };
    error_code ec;
    if (fConfig.secure) {
        auto link = std::make_unique<WebsocketLink<TlsStream>>(session, events);
        ec = upgrade(*link);
        session.link = std::move(link);
    } else {
        auto link = std::make_unique<WebsocketLink<PlainStream>>(session, events);
        ec = upgrade(*link);
        session.link = std::move(link);
    }
    if (ec) {
        Print("proxy connection failed " + ec.message());
        return false;
    }

    {
        std::lock_guard lock(fMutex);
        fRunning = true;
        fInboundPending = false;
        fOutboundPending = false;
    }
    session.link->StartReading();
    session.io.restart();
    session.worker = std::thread([this, &session] {
        try {
            session.io.run();
        } catch (const std::exception& error) {
            Print(std::string("network proxy connection ended: ") + error.what());
        }
        OnEnded();
    });
    return true;
}

void ProxyClientWs::Disconnect() {
    if (!fConnected) return;
    asio::post(fSession->io, [link = fSession->link.get()] { link->Close(); });
    fSession->worker.join();
    fSession.reset();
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
    fOutbound.assign(data, data + length);
    fOutboundPending = true;
    asio::post(fSession->io, [this, link = fSession->link.get()] { link->Write(fOutbound); });
    if (!fCondition.wait_for(lock, fResponseTimeout,
                             [this] { return !fOutboundPending || !fRunning; })) {
        Abandon(lock, "did not take the request");
        return false;
    }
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
    if (!fInboundPending) return std::nullopt;
    fInboundPending = false;
    std::vector<uint8_t> message = std::move(fInbound);
    fInbound.clear();
    return message;
}

void ProxyClientWs::Abandon(std::unique_lock<std::mutex>& lock, const char* reason) {
    const auto milliseconds = fResponseTimeout.count();
    Print(std::string("network proxy ") + reason + " within " +
          (milliseconds % 1000 == 0 ? std::to_string(milliseconds / 1000) + " s"
                                    : std::to_string(milliseconds) + " ms") +
          "; closing connection");
    fRunning = false;
    lock.unlock();
    asio::post(fSession->io, [link = fSession->link.get()] { link->Close(); });
}

void ProxyClientWs::OnMessage(const uint8_t* data, size_t length, bool text) {
    if (text) {
        Print("WARNING: ignoring unexpected text frame");
        return;
    }
    std::lock_guard lock(fMutex);
    if (fInboundPending) Print("WARNING: overwriting pending message");
    fInbound.assign(data, data + length);
    fInboundPending = true;
    fCondition.notify_all();
}

void ProxyClientWs::OnSent() {
    std::lock_guard lock(fMutex);
    fOutboundPending = false;
    fCondition.notify_all();
}

void ProxyClientWs::OnEnded() {
    std::lock_guard lock(fMutex);
    fRunning = false;
    fCondition.notify_all();
}
