#include "network/WebsocketTransport.h"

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
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using beast::error_code;
using Clock = WebsocketTransport::Clock;

namespace {

using PlainStream = tcp::socket;
using TlsStream = beast::ssl_stream<tcp::socket>;

template <class Stream>
constexpr bool kIsTls = std::is_same_v<Stream, TlsStream>;

constexpr const char* kUserAgent = "quarvel";
// For a closing handshake on the WebSocket, should one be started while a write is pending.
constexpr std::chrono::milliseconds kCloseTimeout{500};

std::string Base64(const std::string& text) {
    std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
    const int length =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), int(text.size()));
    out.resize(size_t(length));
    return out;
}

std::optional<std::string> BasicAuthorization(const proxyClientWs::Config& config) {
    if (!config.username && !config.password) return std::nullopt;
    return "Basic " + Base64(config.username.value_or("") + ":" + config.password.value_or(""));
}

// Where to connect and what to call the host in requests and certificates.
struct Target {
    std::string host;        // without the brackets of an IPv6 literal
    bool isAddress = false;  // an IP literal: no SNI, checked against the certificate's addresses
    std::string port;
    std::string hostHeader;  // as the URI wrote it, with the port
    bool valid = false;

    explicit Target(const proxyClientWs::Config& config) {
        host = config.host;
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        error_code ec;
        asio::ip::make_address(host, ec);
        isAddress = !ec;
        if (host.empty() || (config.host.front() == '[' && !isAddress)) return;
        for (char c : host) {
            const bool nameChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                                  (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
            if (!nameChar && !isAddress) return;
        }
        if (config.port == 0 || config.port > 65535) return;
        for (char c : config.path) {
            if (c <= ' ' || c > '~') return;
        }
        port = std::to_string(config.port);
        hostHeader = config.host + ":" + port;
        valid = true;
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

// The stream under the WebSocket: the TCP socket or the TLS stream, passed through. Beast tears
// it down once the WebSocket has failed (a protocol error, a message too large) or closed (a close
// frame from the proxy), after sending its own close frame; its own teardown then waits for the
// proxy to end the TCP connection (over TLS, to answer the close_notify first), which a broken or
// hostile proxy never does, and Beast 1.74 starts no close timer inside a read. This one closes
// the socket at once, so that the read fails and the pending call with it.
template <class Next>
class AbruptTeardown {
public:
    using next_layer_type = Next;
    using executor_type = typename Next::executor_type;

    template <class... Args>
    explicit AbruptTeardown(Args&&... args) : fNext(std::forward<Args>(args)...) {}

    Next& next_layer() { return fNext; }
    const Next& next_layer() const { return fNext; }
    executor_type get_executor() noexcept { return fNext.get_executor(); }

    template <class Buffers, class Handler>
    auto async_read_some(const Buffers& buffers, Handler&& handler) {
        return fNext.async_read_some(buffers, std::forward<Handler>(handler));
    }
    template <class Buffers, class Handler>
    auto async_write_some(const Buffers& buffers, Handler&& handler) {
        return fNext.async_write_some(buffers, std::forward<Handler>(handler));
    }

private:
    Next fNext;
};

// Found by argument-dependent look-up from Beast's WebSocket operations.
template <class Next, class Handler>
void async_teardown(beast::role_type, AbruptTeardown<Next>& stream, Handler&& handler) {
    error_code ignored;
    beast::get_lowest_layer(stream).close(ignored);
    asio::post(stream.get_executor(),
               beast::bind_front_handler(std::forward<Handler>(handler), error_code{}));
}

template <class Next>
void teardown(beast::role_type, AbruptTeardown<Next>& stream, error_code& ec) {
    beast::get_lowest_layer(stream).close(ec);
}

template <class Stream>
using Websocket = websocket::stream<AbruptTeardown<Stream>>;

// The established WebSocket; after the upgrade it is touched only on the worker thread.
class WebsocketLinkBase {
public:
    virtual ~WebsocketLinkBase() = default;
    virtual void StartReading() = 0;
    virtual void Write(std::vector<uint8_t> message) = 0;
    virtual void Close() = 0;
};

// Resolves and connects the stream's socket and, for TLS, performs the TLS handshake with the
// host name sent (SNI) and checked against the certificate unless checks are off.
template <class Stream>
error_code OpenStream(asio::io_context& io, const Target& target, Stream& stream, bool verify,
                      Clock::time_point deadline) {
    tcp::resolver resolver(io);
    tcp::resolver::results_type endpoints;
    error_code ec = Await(
        io, deadline,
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
        io, deadline,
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
            io, deadline,
            [&](auto done) { stream.async_handshake(ssl::stream_base::client, done); },
            closeSocket);
    }
    return ec;
}

class BeastTransport final : public WebsocketTransport {
public:
    explicit BeastTransport(const proxyClientWs::Config& config)
        : fConfig(config), fTarget(config) {}

    ~BeastTransport() override {
        if (fWorker.joinable()) {
            Close();
            fWorker.join();
        }
    }

    bool Init(std::string& error) {
        if (!fConfig.secure) return true;
        error_code ec;
        if (fConfig.insecure) {
            fTls.set_verify_mode(ssl::verify_none);
        } else {
            fTls.set_verify_mode(ssl::verify_peer);
            // --proxy-ca names the one authority to trust; without it, the system's.
            if (fConfig.caFile)
                fTls.load_verify_file(*fConfig.caFile, ec);
            else
                fTls.set_default_verify_paths(ec);
        }
        if (ec) {
            error = (fConfig.caFile ? "unable to read the CA file " + *fConfig.caFile
                                    : std::string("unable to read the system's authorities")) +
                    " (" + ec.message() + ")";
            return false;
        }
        return true;
    }

    bool TargetValid() const override { return fTarget.valid; }

    std::string Post(const std::string& target, size_t bodyLimit, Clock::time_point deadline,
                     HttpResponse& response) override {
        const error_code ec =
            fConfig.secure ? PostOn<TlsStream>(target, bodyLimit, deadline, response)
                           : PostOn<PlainStream>(target, bodyLimit, deadline, response);
        return ec ? ec.message() : std::string();
    }

    std::string OpenWebsocket(const std::string& target, size_t maxMessageSize,
                              Clock::time_point deadline, Events events) override;

    void Write(std::vector<uint8_t> message) override {
        asio::post(fIo, [link = fLink.get(), message = std::move(message)]() mutable {
            link->Write(std::move(message));
        });
    }

    void Close() override {
        asio::post(fIo, [link = fLink.get()] { link->Close(); });
    }

    asio::io_context& Io() { return fIo; }
    ssl::context& Tls() { return fTls; }

private:
    template <class Stream>
    Stream MakeStream() {
        if constexpr (kIsTls<Stream>)
            return Stream(fIo, fTls);
        else
            return Stream(fIo);
    }

    template <class Stream>
    error_code PostOn(const std::string& path, size_t bodyLimit, Clock::time_point deadline,
                      HttpResponse& response);

    template <class Stream>
    error_code Upgrade(Websocket<Stream>& ws, const std::string& target, size_t maxMessageSize,
                       Clock::time_point deadline, websocket::response_type& response);

    proxyClientWs::Config fConfig;
    asio::io_context fIo;
    ssl::context fTls{ssl::context::tls_client};
    Target fTarget;
    Events fEvents;
    std::unique_ptr<WebsocketLinkBase> fLink;  // holds on to fEvents
    std::thread fWorker;
};

template <class Stream>
class WebsocketLink final : public WebsocketLinkBase {
public:
    WebsocketLink(BeastTransport& transport, WebsocketTransport::Events& events)
        : fWs(MakeStream(transport)), fEvents(events) {}

    Websocket<Stream>& Ws() { return fWs; }

    void StartReading() override {
        fWs.async_read(fBuffer, [this](error_code ec, size_t) { OnRead(ec); });
    }

    void Write(std::vector<uint8_t> message) override {
        fWriting = std::move(message);
        fWs.async_write(asio::buffer(fWriting), [this](error_code ec, size_t) {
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
    static Websocket<Stream> MakeStream(BeastTransport& transport) {
        if constexpr (kIsTls<Stream>)
            return Websocket<Stream>(transport.Io(), transport.Tls());
        else
            return Websocket<Stream>(transport.Io());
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
                fEvents.log("message from network proxy larger than " +
                            std::to_string(fWs.read_message_max()) + " bytes");
            }
            fEvents.log(line);
        }
        Close();
    }

    Websocket<Stream> fWs;
    WebsocketTransport::Events& fEvents;
    beast::flat_buffer fBuffer;
    std::vector<uint8_t> fWriting;
    bool fClosed = false;
};

template <class Stream>
error_code BeastTransport::PostOn(const std::string& path, size_t bodyLimit,
                                  Clock::time_point deadline, HttpResponse& response) {
    Stream stream = MakeStream<Stream>();
    error_code ec = OpenStream(fIo, fTarget, stream, !fConfig.insecure, deadline);
    tcp::socket& socket = beast::get_lowest_layer(stream);
    auto closeSocket = [&] {
        error_code ignored;
        socket.close(ignored);
    };
    if (ec) return ec;

    http::request<http::empty_body> request{http::verb::post, path, 11};
    request.set(http::field::host, fTarget.hostHeader);
    request.set(http::field::user_agent, kUserAgent);
    if (auto authorization = BasicAuthorization(fConfig))
        request.set(http::field::authorization, *authorization);
    request.prepare_payload();
    ec = Await(
        fIo, deadline,
        [&](auto done) { http::async_write(stream, request, ErrorOnly(done)); }, closeSocket);
    if (ec) return ec;

    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(bodyLimit);
    ec = Await(
        fIo, deadline,
        [&](auto done) { http::async_read_header(stream, buffer, parser, ErrorOnly(done)); },
        closeSocket);
    // Boost 1.74's parser lets a declared Content-Length pass its body limit (it holds only for
    // chunked bodies and those read to the end), so the declared length is checked here.
    if (!ec && parser.content_length().value_or(0) > bodyLimit) ec = http::error::body_limit;
    if (!ec && !parser.is_done()) {
        ec = Await(
            fIo, deadline,
            [&](auto done) { http::async_read(stream, buffer, parser, ErrorOnly(done)); },
            closeSocket);
    }
    closeSocket();
    if (ec) return ec;
    response.status = parser.get().result_int();
    response.body = std::move(parser.get().body());
    return {};
}

template <class Stream>
error_code BeastTransport::Upgrade(Websocket<Stream>& ws, const std::string& target,
                                   size_t maxMessageSize, Clock::time_point deadline,
                                   websocket::response_type& response) {
    error_code ec =
        OpenStream(fIo, fTarget, ws.next_layer().next_layer(), !fConfig.insecure, deadline);
    if (ec) return ec;
    ws.set_option(websocket::stream_base::decorator(
        [authorization = BasicAuthorization(fConfig)](websocket::request_type& request) {
            request.set(http::field::user_agent, kUserAgent);
            if (authorization) request.set(http::field::authorization, *authorization);
        }));
    ws.read_message_max(maxMessageSize);
    ws.auto_fragment(false);  // one frame per message
    ws.binary(true);
    // The upgrade is held to the deadline by Await alone. The stream's own handshake timer stays
    // off: Beast leaves it running after a refused upgrade (a 403, a redirect, a wrong accept key),
    // and the I/O context would wait for it to the deadline before the refusal is seen. After the
    // upgrade a closing handshake gets kCloseTimeout, and an idle connection is no fault.
    ws.set_option(websocket::stream_base::timeout{websocket::stream_base::none(),
                                                  websocket::stream_base::none(), false});
    ec = Await(
        fIo, deadline,
        [&](auto done) { ws.async_handshake(response, fTarget.hostHeader, target, done); },
        [&] {
            error_code ignored;
            beast::get_lowest_layer(ws).close(ignored);
        });
    if (!ec) {
        ws.set_option(
            websocket::stream_base::timeout{kCloseTimeout, websocket::stream_base::none(), false});
    }
    return ec;
}

std::string BeastTransport::OpenWebsocket(const std::string& target, size_t maxMessageSize,
                                          Clock::time_point deadline, Events events) {
    fEvents = std::move(events);
    error_code ec;
    websocket::response_type response;
    if (fConfig.secure) {
        auto link = std::make_unique<WebsocketLink<TlsStream>>(*this, fEvents);
        ec = Upgrade(link->Ws(), target, maxMessageSize, deadline, response);
        fLink = std::move(link);
    } else {
        auto link = std::make_unique<WebsocketLink<PlainStream>>(*this, fEvents);
        ec = Upgrade(link->Ws(), target, maxMessageSize, deadline, response);
        fLink = std::move(link);
    }
    // A refusal says which (a 403 of a proxy's access rules, a redirect, a 401 without credentials).
    if (ec == websocket::error::upgrade_declined)
        return ec.message() + " (HTTP " + std::to_string(response.result_int()) + ")";
    if (ec) return ec.message();

    fLink->StartReading();
    fIo.restart();
    // A thread the system refuses (no memory for its stack, a process limit) fails the connection,
    // as a refused upgrade does, instead of ending the program.
    try {
        fWorker = std::thread([this] {
            try {
                fIo.run();
            } catch (const std::exception& error) {
                fEvents.log(std::string("network proxy connection ended: ") + error.what());
            }
            fEvents.ended();
        });
    } catch (const std::system_error& error) {
        return "unable to start the connection's thread: " + error.code().message();
    }
    return {};
}

}  // namespace

std::unique_ptr<WebsocketTransport> WebsocketTransport::Create(const proxyClientWs::Config& config,
                                                               std::string& error) {
    auto transport = std::make_unique<BeastTransport>(config);
    if (!transport->Init(error)) return nullptr;
    return transport;
}
