// The WebSocket proxy client against a Python proxy (aiohttp) on 127.0.0.1: the handshake's rules,
// the exchange of binary frames, the proxy's faults, and TLS with a CA made by openssl here.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ProxyPeer.h"
#include "RunProgram.h"
#include "network/ProxyClientWs.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Bytes(std::string_view text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

std::string Text(const std::optional<std::vector<uint8_t>>& message) {
    return message ? std::string(message->begin(), message->end()) : std::string("<none>");
}

proxyClientWs::Config PlainConfig(uint16_t port, const std::string& scenario) {
    proxyClientWs::Config config;
    config.host = "127.0.0.1";
    config.port = port;
    config.path = "/" + scenario;
    return config;
}

class ProxyClientWsTest : public testing::Test {
protected:
    // Runs once before the suite. The process id in the directory name keeps parallel runs apart.
    // When PEER_PYTHON is empty no peer is started, and SetUp then skips every test before fPeer,
    // which stays null, is dereferenced.
    static void SetUpTestSuite() {
        fDirectory = fs::temp_directory_path() / ("proxy-client-ws-" + std::to_string(::getpid()));
        fs::create_directories(fDirectory);
        if (std::string(PEER_PYTHON).empty()) return;
        fPeer = std::make_unique<ProxyPeer>(fDirectory);
    }

    // Stops the peer before deleting the directory that was handed to it.
    static void TearDownTestSuite() {
        fPeer.reset();
        fs::remove_all(fDirectory);
    }

    // The skip has to come before the port check, because fPeer is null when no Python was
    // configured. A port of 0 means the peer did not start, so its startup error is printed.
    void SetUp() override {
        if (std::string(PEER_PYTHON).empty()) GTEST_SKIP() << "no Python with aiohttp";
        ASSERT_NE(fPeer->Port(), 0) << fPeer->StartupError();
    }

    // The lambda routes every line the client logs into fLog, so tests can inspect it. The lambda
    // captures this, so a client must not outlive its fixture.
    std::unique_ptr<ProxyClientWs> MakeClient(proxyClientWs::Config config) {
        return std::make_unique<ProxyClientWs>(std::move(config),
                                               [this](const std::string& line) { fLog.Add(line); });
    }

    // Adapts text to the client's pointer-and-length Send, narrowing the size to uint32_t.
    bool Send(ProxyClientWs& client, std::string_view text) {
        const std::vector<uint8_t> bytes = Bytes(text);
        return client.Send(bytes.data(), uint32_t(bytes.size()));
    }

    // Shared by every test of the suite and by the TLS subclass, which writes its certificates
    // into the same directory.
    static inline fs::path fDirectory;
    static inline std::unique_ptr<ProxyPeer> fPeer;
    // Each test gets a fresh log. Loops that reuse one fixture clear it per case so that Contains
    // only sees that case's lines.
    LogLines fLog;
};

struct HandshakeCase {
    std::string scenario;
    bool connects;
    std::string line;  // printed when it does not connect
};

TEST_F(ProxyClientWsTest, HandshakeRules) {
    // The boundaries are paired: body2048 connects and body2049 fails, for both a plain and a
    // chunked body. That puts the handshake body limit at 2048 bytes inclusive. The auth scenario
    // gets 401 here only because this config sets no username.
    const std::vector<HandshakeCase> cases = {
        {"ok", true, ""},
        {"body2048", true, ""},
        {"body2049", false, "failed to handshake with proxy: body limit exceeded"},
        {"chunked2048", true, ""},
        {"chunked2049", false, "failed to handshake with proxy: body limit exceeded"},
        {"v4compat3", true, ""},
        {"v2", false, "handshake failed: version mismatch"},
        {"compat4", false, "handshake failed: version mismatch"},
        {"nocompat", false, "handshake failed: version mismatch"},
        {"vfloat", false, "handshake failed: version mismatch"},
        {"vstring", false, "handshake failed: version mismatch"},
        {"numtoken", false, "no token in handshake"},
        {"array", false, "invalid handshake response from proxy"},
        {"status500", false, "handshake failed with HTTP 500"},
        {"auth", false, "handshake failed with HTTP 401"},  // no credentials given
    };
    // Each case builds a fresh client. Disconnect is called even after a failed Connect, so the
    // next case starts from scratch.
    for (const HandshakeCase& c : cases) {
        fLog.Clear();
        auto client = MakeClient(PlainConfig(fPeer->Port(), c.scenario));
        EXPECT_EQ(client->Connect(), c.connects) << c.scenario << "\n" << fLog.All();
        if (!c.connects) {
            EXPECT_TRUE(fLog.Contains(c.line)) << c.scenario << "\n" << fLog.All();
        }
        client->Disconnect();
    }
    // The handshake is an empty POST; the token reaches the connect request escaped and whole.
    EXPECT_TRUE(fPeer->WaitForReport("handshake ok method=POST auth=none body=0"));
    // The report is only awaited after the loop, since the peer writes reports on its own
    // schedule. Seeing token=ok for body2048 shows that a token delivered in the largest accepted
    // body reached the connect request.
    EXPECT_TRUE(fPeer->WaitForReport("connect body2048 token=ok"));
}

// A proxy that refuses the upgrade, or answers it wrongly, fails the connect as soon as its answer
// is read, although it keeps the connection open; only a proxy that says nothing waits for the
// deadline.
TEST_F(ProxyClientWsTest, RefusedUpgradeFailsAtOnce) {
    // Each scenario answers the upgrade request and then leaves the socket open. The case passes
    // only if Connect fails quickly anyway and logs the reason the peer gave.
    const std::vector<HandshakeCase> cases = {
        {"refuse403", false,
         "proxy connection failed The WebSocket handshake was declined by the remote peer (HTTP 403)"},
        {"redirect302", false,
         "proxy connection failed The WebSocket handshake was declined by the remote peer (HTTP 302)"},
        {"badaccept", false,
         "proxy connection failed The WebSocket handshake Sec-WebSocket-Accept field is invalid"},
    };
    for (const HandshakeCase& c : cases) {
        fLog.Clear();
        auto client = MakeClient(PlainConfig(fPeer->Port(), c.scenario));
        // Timing brackets only Connect. The one-second bound is what shows the client did not sit
        // out its connect deadline.
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(client->Connect()) << c.scenario;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.scenario;
        EXPECT_TRUE(fLog.Contains(c.line)) << c.scenario << "\n" << fLog.All();
        // The connect report shows the handshake POST succeeded and the token arrived, so the
        // failure comes from the upgrade step alone.
        EXPECT_TRUE(fPeer->WaitForReport("connect " + c.scenario + " token=ok"));
    }

    fLog.Clear();
    // The mute scenario never answers, so only the connect timeout can end the call; it is
    // shortened to 300 ms to keep the test fast.
    auto mute = MakeClient(PlainConfig(fPeer->Port(), "mute"));
    mute->SetConnectTimeout(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(mute->Connect());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // The lower bound shows the failure came from the deadline and not from an earlier error. The
    // two-second upper bound leaves slack for scheduling.
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_TRUE(fLog.Contains("proxy connection failed The socket was closed due to a timeout"))
        << fLog.All();
}

TEST_F(ProxyClientWsTest, UnreachableOrBadAddress) {
    auto refused = MakeClient(PlainConfig(1, "ok"));  // nothing listens on port 1
    EXPECT_FALSE(refused->Connect());
    // Refusal is reported from the handshake step, the first request the client makes.
    EXPECT_TRUE(fLog.Contains("failed to handshake with proxy: Connection refused")) << fLog.All();

    // Port 0 is rejected while the URL is built, before any socket is opened. The logged URL shows
    // the client appends /network-proxy/handshake to the configured path.
    auto noPort = MakeClient(PlainConfig(0, "ok"));
    EXPECT_FALSE(noPort->Connect());
    EXPECT_TRUE(fLog.Contains("bad proxy URL http://127.0.0.1:0/ok/network-proxy/handshake"))
        << fLog.All();

    // A space in the path makes the URL invalid. Only the prefix is checked because the peer's
    // port differs on each run.
    proxyClientWs::Config spaced = PlainConfig(fPeer->Port(), "a b");
    auto badPath = MakeClient(spaced);
    EXPECT_FALSE(badPath->Connect());
    EXPECT_TRUE(fLog.Contains("bad proxy URL http://127.0.0.1:")) << fLog.All();
}

TEST_F(ProxyClientWsTest, ExchangesOneMaskedBinaryFramePerMessage) {
    auto client = MakeClient(PlainConfig(fPeer->Port(), "ok"));
    // Before Connect, both Send and Receive report failure.
    EXPECT_FALSE(Send(*client, "early"));  // not connected yet
    EXPECT_FALSE(client->Receive());
    ASSERT_TRUE(client->Connect()) << fLog.All();

    ASSERT_TRUE(Send(*client, "hello"));
    EXPECT_EQ(Text(client->Receive()), "echo:hello");

    const std::string large(60000, 'x');  // a frame with a 16-bit extended length
    ASSERT_TRUE(Send(*client, large));
    EXPECT_EQ(Text(client->Receive()), "echo:" + large);

    EXPECT_FALSE(client->Send(nullptr, 0));  // taken by nobody: the peer sees no message

    // A text frame is dropped with a warning and the binary answer after it still comes.
    ASSERT_TRUE(Send(*client, "text"));
    // The text command makes the peer answer with a text frame followed by a binary after-text.
    // Receive skips the first and returns the second.
    EXPECT_EQ(Text(client->Receive()), "after-text");
    EXPECT_TRUE(fLog.Contains("WARNING: ignoring unexpected text frame")) << fLog.All();

    // A second message before the first was read replaces it.
    ASSERT_TRUE(Send(*client, "double"));
    // WaitFor rather than Contains, because the warning is logged when the second answer arrives,
    // which may be after Send returns. Receive then yields the replacing message, second.
    ASSERT_TRUE(fLog.WaitFor("WARNING: overwriting pending message")) << fLog.All();
    EXPECT_EQ(Text(client->Receive()), "second");

    // The largest message the proxy may send still arrives.
    ASSERT_TRUE(Send(*client, "max"));
    // value_or turns a failed Receive into size 0, so a failure shows up as a size mismatch
    // instead of an exception.
    EXPECT_EQ(client->Receive().value_or(std::vector<uint8_t>{}).size(),
              ProxyClientWs::kMaxMessageSize);

    // Five messages reach the peer: hello, the 60000-byte one, text, double and max. The null send
    // is not among them, so a count of exactly five also confirms it never went out.
    ASSERT_TRUE(fPeer->WaitForReport("message 5 "));
    int messages = 0;
    for (const std::string& line : fPeer->Report()) {
        // rfind at position 0 is a starts-with test. Handshake, connect and closed lines are
        // skipped this way.
        if (line.rfind("message ", 0) != 0) continue;
        ++messages;
        EXPECT_TRUE(line.ends_with(" ok")) << line;  // one FIN frame, binary, masked, whole length
    }
    EXPECT_EQ(messages, 5);
    client->Disconnect();
    // The peer logs closed once the client's Disconnect reaches it.
    EXPECT_TRUE(fPeer->WaitForReport("closed"));
}

TEST_F(ProxyClientWsTest, PeerCloseEndsTheConnection) {
    auto client = MakeClient(PlainConfig(fPeer->Port(), "ok"));
    ASSERT_TRUE(client->Connect()) << fLog.All();
    // The close command makes the peer end the WebSocket. The pending Receive fails, and the
    // client treats the connection as gone.
    ASSERT_TRUE(Send(*client, "close"));
    EXPECT_FALSE(client->Receive());
    EXPECT_TRUE(fLog.Contains("error reading from websocket; closing connection")) << fLog.All();
    EXPECT_FALSE(Send(*client, "after"));

    // A new connect starts afresh.
    ASSERT_TRUE(client->Connect()) << fLog.All();
    ASSERT_TRUE(Send(*client, "again"));
    EXPECT_EQ(Text(client->Receive()), "echo:again");
}

TEST_F(ProxyClientWsTest, OversizedMessageEndsTheConnection) {
    auto client = MakeClient(PlainConfig(fPeer->Port(), "ok"));
    ASSERT_TRUE(client->Connect()) << fLog.All();
    // The big command makes the peer send a message over the client's limit. The client logs the
    // limit, drops the connection, and later sends fail.
    ASSERT_TRUE(Send(*client, "big"));
    EXPECT_FALSE(client->Receive());
    EXPECT_TRUE(fLog.Contains("message from network proxy larger than 67584 bytes")) << fLog.All();
    EXPECT_TRUE(fLog.Contains("error reading from websocket; closing connection")) << fLog.All();
    EXPECT_FALSE(Send(*client, "after"));
}

// A peer that breaks the protocol (or closes the WebSocket) and then keeps its TCP connection open
// loses the connection at once: the call fails well before the response time-out.
void ExpectCutOffAtOnce(ProxyClientWs& client, const std::vector<uint8_t>& command,
                        const LogLines& log) {
    // These are ASSERTs inside a void helper, so a failure returns only from this helper; the
    // calling test carries on with its next command.
    ASSERT_TRUE(client.Connect()) << log.All();
    ASSERT_TRUE(client.Send(command.data(), uint32_t(command.size())));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client.Receive());
    // The one-second bound separates an immediate cut from waiting out the response time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_TRUE(log.Contains("error reading from websocket; closing connection")) << log.All();
    // A second Send must fail, which shows the cut left no half-open connection behind.
    EXPECT_FALSE(client.Send(command.data(), uint32_t(command.size())));
}

TEST_F(ProxyClientWsTest, ProtocolViolationEndsTheConnectionAtOnce) {
    // Each command makes the peer send one frame the client must reject. A fresh client and a
    // cleared log per command keep the cases independent.
    for (const char* command : {"huge-length", "close-frame", "masked-frame"}) {
        SCOPED_TRACE(command);
        fLog.Clear();
        auto client = MakeClient(PlainConfig(fPeer->Port(), "ok"));
        ExpectCutOffAtOnce(*client, Bytes(command), fLog);
        // The peer's report confirms the hostile frame actually went out, so the failed Receive is
        // due to that frame.
        EXPECT_TRUE(fPeer->WaitForReport(std::string("hostile ") + command + " sent"));
        client->Disconnect();
    }
}

TEST_F(ProxyClientWsTest, UnclaimedMessageIsDroppedWhenTheNextRequestIsSent) {
    auto client = MakeClient(PlainConfig(fPeer->Port(), "ok"));
    ASSERT_TRUE(client->Connect()) << fLog.All();
    // Two answers to one request; nobody collects the one that stays.
    ASSERT_TRUE(Send(*client, "double"));
    ASSERT_TRUE(fLog.WaitFor("WARNING: overwriting pending message")) << fLog.All();
    fLog.Clear();
    ASSERT_TRUE(Send(*client, "next"));
    // Contains is checked right after Send returns, so the warning must already be logged then.
    // Receive then gets the echo of next and not the leftover.
    EXPECT_TRUE(fLog.Contains("WARNING: overwriting pending message")) << fLog.All();
    EXPECT_EQ(Text(client->Receive()), "echo:next");
}

TEST_F(ProxyClientWsTest, SilentPeerTimesOut) {
    auto client = MakeClient(PlainConfig(fPeer->Port(), "ok"));
    // A 300 ms response timeout keeps the test short. The configured value appears in the log line
    // checked below.
    client->SetResponseTimeout(std::chrono::milliseconds(300));
    ASSERT_TRUE(client->Connect()) << fLog.All();
    // The silent command gets no answer at all, so only the response timeout can end Receive.
    ASSERT_TRUE(Send(*client, "silent"));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(client->Receive());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_TRUE(fLog.Contains("network proxy did not answer within 300 ms; closing connection"))
        << fLog.All();
    EXPECT_FALSE(Send(*client, "after"));  // a late answer can never be taken for the next call's
    client->Disconnect();
}

TEST_F(ProxyClientWsTest, BasicAuthorizationOnBothLegs) {
    proxyClientWs::Config config = PlainConfig(fPeer->Port(), "auth");
    config.username = "alice";
    // The colon inside the password matters because Basic authorization joins the user and
    // password with a colon. The peer's auth=ok shows the password survived intact.
    config.password = "s3cr:et";
    auto client = MakeClient(config);
    // The warning is checked before Connect, so the client must log it while being constructed
    // from an http config that carries credentials.
    EXPECT_TRUE(
        fLog.Contains("WARNING: the network proxy's credentials travel unencrypted over http"));
    ASSERT_TRUE(client->Connect()) << fLog.All();
    ASSERT_TRUE(Send(*client, "secret"));
    EXPECT_EQ(Text(client->Receive()), "echo:secret");
    // Both legs carry the credentials: the handshake POST and the WebSocket connect request.
    EXPECT_TRUE(fPeer->WaitForReport("handshake auth method=POST auth=ok"));
    EXPECT_TRUE(fPeer->WaitForReport("connect auth token=ok auth=ok"));
    // Neither the password nor the token ever reaches the log.
    EXPECT_EQ(fLog.All().find("s3cr"), std::string::npos);
    EXPECT_EQ(fLog.All().find("t/k"), std::string::npos);
}

// A CA, and a server certificate from it for "localhost" only.
class ProxyClientWsTlsTest : public ProxyClientWsTest {
protected:
    // The base setup runs first to create the directory and the plain peer. Then openssl builds a
    // CA, a server key and CSR, the server certificate signed by that CA, and an unrelated second
    // CA.
    static void SetUpTestSuite() {
        ProxyClientWsTest::SetUpTestSuite();
        const fs::path d = fDirectory;
        std::ofstream(d / "server.ext")
            << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
               "extendedKeyUsage=serverAuth\n";
        const std::vector<std::vector<std::string>> steps = {
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", d / "ca.key", "-out", d / "ca.pem", "-days", "2", "-subj",
             "/CN=Quarvel test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
            {"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", d / "server.key", "-out", d / "server.csr", "-subj", "/CN=localhost"},
            {"x509", "-req", "-in", d / "server.csr", "-CA", d / "ca.pem", "-CAkey", d / "ca.key",
             "-CAcreateserial", "-out", d / "server.pem", "-days", "2", "-extfile",
             d / "server.ext"},
            {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
             "-keyout", d / "other.key", "-out", d / "other.pem", "-days", "2", "-subj",
             "/CN=Quarvel other CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
             "keyUsage=critical,keyCertSign,cRLSign"},
        };
        // Stops at the first failing openssl step and keeps its stderr. SetUp then fails every TLS
        // test with that text, and no TLS peer is started.
        for (const auto& step : steps) {
            const ProgramResult result = RunProgram(OPENSSL_EXECUTABLE, step);
            if (result.status != 0) {
                fCertificateError = result.err;
                return;
            }
        }
        if (!std::string(PEER_PYTHON).empty()) {
            // The TLS peer serves the certificate signed by the test CA, using the same directory
            // as the plain peer.
            fTlsPeer = std::make_unique<ProxyPeer>(d, d / "server.pem", d / "server.key");
        }
    }

    static void TearDownTestSuite() {
        // The TLS peer is stopped before the base teardown deletes the directory holding its key
        // and certificate.
        fTlsPeer.reset();
        ProxyClientWsTest::TearDownTestSuite();
    }

    // Order matters here. If the base skipped (no Python), fTlsPeer is null, so return at once.
    // The certificate check comes before the port check because fTlsPeer is also null when openssl
    // failed.
    void SetUp() override {
        ProxyClientWsTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(fCertificateError.empty()) << fCertificateError;
        ASSERT_NE(fTlsPeer->Port(), 0) << fTlsPeer->StartupError();
    }

    // Starts from the plain config on the TLS peer's port with the ok scenario, then switches the
    // host and turns TLS on.
    proxyClientWs::Config TlsConfig(const std::string& host) {
        proxyClientWs::Config config = PlainConfig(fTlsPeer->Port(), "ok");
        config.host = host;
        config.secure = true;
        return config;
    }

    static inline std::string fCertificateError;
    static inline std::unique_ptr<ProxyPeer> fTlsPeer;
};

TEST_F(ProxyClientWsTlsTest, AcceptsThePeerItsCaVouchesFor) {
    proxyClientWs::Config config = TlsConfig("localhost");
    // With the test CA given and the host localhost matching the certificate, verification
    // succeeds.
    config.caFile = (fDirectory / "ca.pem").string();
    auto client = MakeClient(config);
    ASSERT_TRUE(client->Connect()) << fLog.All();
    ASSERT_TRUE(Send(*client, "over tls"));
    EXPECT_EQ(Text(client->Receive()), "echo:over tls");
    EXPECT_TRUE(fTlsPeer->WaitForReport("connect ok token=ok"));
}

struct TlsCase {
    const char* name;
    std::string host;
    bool withCa;
    bool insecure;
    bool connects;
    std::string line;
};

TEST_F(ProxyClientWsTlsTest, RefusesWhatItCannotVerify) {
    const std::vector<TlsCase> cases = {
        {"no CA", "localhost", false, false, false,
         "failed to handshake with proxy: certificate verify failed"},
        {"wrong host name", "127.0.0.1", true, false, false,
         "failed to handshake with proxy: certificate verify failed"},
        {"insecure", "127.0.0.1", false, true, true,
         "WARNING: --proxy-insecure: the network proxy's certificate and host name are not "
         "checked"},
    };
    for (const TlsCase& c : cases) {
        fLog.Clear();
        proxyClientWs::Config config = TlsConfig(c.host);
        if (c.withCa) config.caFile = (fDirectory / "ca.pem").string();
        config.insecure = c.insecure;
        auto client = MakeClient(config);
        EXPECT_EQ(client->Connect(), c.connects) << c.name << "\n" << fLog.All();
        // For failing cases the expected line is the reason. For the insecure case it is the
        // warning, so the check applies to every case.
        EXPECT_TRUE(fLog.Contains(c.line)) << c.name << "\n" << fLog.All();
        if (c.connects) {
            ASSERT_TRUE(Send(*client, "x"));
            EXPECT_EQ(Text(client->Receive()), "echo:x");
        }
    }

    // A CA path that does not exist fails Connect with its own message, distinct from a
    // verification failure.
    proxyClientWs::Config missing = TlsConfig("localhost");
    missing.caFile = (fDirectory / "absent.pem").string();
    auto client = MakeClient(missing);
    EXPECT_FALSE(client->Connect());
    EXPECT_TRUE(fLog.Contains("unable to read the CA file")) << fLog.All();
}

TEST_F(ProxyClientWsTlsTest, ProtocolViolationEndsTheConnectionAtOnce) {
    proxyClientWs::Config config = TlsConfig("localhost");
    config.caFile = (fDirectory / "ca.pem").string();
    // The same immediate cut-off is required when the hostile frames arrive over TLS.
    for (const char* command : {"huge-length", "close-frame"}) {
        SCOPED_TRACE(command);
        fLog.Clear();
        auto client = MakeClient(config);
        ExpectCutOffAtOnce(*client, Bytes(command), fLog);
    }
}

// The system's default authorities are OpenSSL's, which SSL_CERT_FILE replaces here by the
// test CA: they are trusted without --proxy-ca, and with it only the file given is.
TEST_F(ProxyClientWsTlsTest, ProxyCaIsTheOnlyAuthorityTrusted) {
    struct Case {
        const char* name;
        const char* caFile;  // none when null
        bool connects;
    };
    // First, the defaults alone, which SSL_CERT_FILE points at the test CA, are enough. Then a CA
    // file naming the other authority fails, even though the defaults would trust the peer. Then
    // the peer's own CA succeeds.
    const Case cases[] = {
        {"default authorities", nullptr, true},
        {"--proxy-ca of another authority", "other.pem", false},
        {"--proxy-ca of the peer's authority", "ca.pem", true},
    };
    // getenv's pointer may not stay valid after setenv, so the value is copied into a string
    // before the variable is changed.
    const char* previous = std::getenv("SSL_CERT_FILE");
    const std::string saved = previous ? previous : "";
    ::setenv("SSL_CERT_FILE", (fDirectory / "ca.pem").c_str(), 1);
    // The loop uses only EXPECT checks, so the restore below is always reached.
    for (const Case& c : cases) {
        fLog.Clear();
        proxyClientWs::Config config = TlsConfig("localhost");
        if (c.caFile) config.caFile = (fDirectory / c.caFile).string();
        auto client = MakeClient(config);
        EXPECT_EQ(client->Connect(), c.connects) << c.name << "\n" << fLog.All();
        if (!c.connects) {
            EXPECT_TRUE(fLog.Contains("failed to handshake with proxy: certificate verify failed"))
                << c.name << "\n" << fLog.All();
        }
    }
    // Puts back the previous value if there was one; otherwise removes the variable, so later
    // tests see the environment unchanged.
    if (previous)
        ::setenv("SSL_CERT_FILE", saved.c_str(), 1);
    else
        ::unsetenv("SSL_CERT_FILE");
}

}  // namespace
