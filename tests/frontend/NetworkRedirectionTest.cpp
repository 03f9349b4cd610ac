// How the main loop serves the emulated NetLib's suspended calls through the proxy client, and
// how start-up and shut-down hook the client to the network proxy.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ProxyPeer.h"
#include "emulator/suspend/SuspendManager.h"
#include "frontend/FrontendOptions.h"
#include "frontend/NetworkRedirection.h"
#include "network/NetworkProxy.h"
#include "network/ProxyClient.h"
#include "network/ProxyClientWs.h"

namespace {

// Answers as scripted and records the calls it got.
class ScriptedProxyClient final : public ProxyClient {
public:
    // Every call is recorded by name before the scripted field is returned, so tests check both
    // the outcome and the exact call sequence.
    bool Connect() override {
        calls.push_back("connect");
        return connects;
    }
    void Disconnect() override { calls.push_back("disconnect"); }
    // The payload is recorded as text after "send ", so it compares directly with the request
    // strings the tests pass.
    bool Send(const uint8_t* data, uint32_t length) override {
        calls.push_back("send " + std::string(data, data + length));
        return sends;
    }
    // A nullopt response plays a proxy that closed the connection or sent nothing in time.
    std::optional<std::vector<uint8_t>> Receive() override {
        calls.push_back("receive");
        return response;
    }

    // Connect and Send succeed by default. response stays empty, so Receive gives nullopt unless a
    // test sets it.
    bool connects = true;
    bool sends = true;
    std::optional<std::vector<uint8_t>> response;
    std::vector<std::string> calls;
};

class NetworkRedirectionTest : public testing::Test {
protected:
    // This cancels any call a failing test left suspended and uninstalls the client, since both
    // live beyond the fixture object.
    void TearDown() override {
        SuspendManager::CancelPending();
        StopNetworkRedirection();
    }

    ScriptedProxyClient& Install() {
        // The reference is taken before ownership moves on, because client is empty after the
        // move. Tests use it to script and inspect the installed client.
        auto client = std::make_unique<ScriptedProxyClient>();
        ScriptedProxyClient& installed = *client;
        InstallProxyClient(std::move(client));
        return installed;
    }

    // Suspends a network call with that request and serves it; the call's outcome.
    static std::string ServeCall(std::string_view text = "request") {
        // The outcome stays "pending" if serving runs neither callback.
        std::string outcome = "pending";
        // The request is copied into a buffer whose ownership moves into the suspension with its
        // length.
        auto request = std::make_unique<uint8_t[]>(text.size());
        std::copy(text.begin(), text.end(), request.get());
        SuspendManager::Suspend<SuspendContextNetworkRpc>(
            [&](const uint8_t* response, uint32_t length) {
                outcome = "response " + std::string(response, response + length);
            },
            [&] { outcome = "failed"; }, std::move(request), uint32_t(text.size()));
        // Serving must end the suspension whatever the outcome, as the next line checks.
        ServeNetworkSuspension(*SuspendManager::GetContext());
        EXPECT_FALSE(SuspendManager::IsSuspended());
        return outcome;
    }

    // Suspends a network connect and serves it; true when the guest's connect succeeded.
    static bool ServeConnect() {
        bool connected = false;
        // The failure callback does nothing, so false means the connect failed or never reported.
        SuspendManager::Suspend<SuspendContextNetworkConnect>([&] { connected = true; }, [] {});
        ServeNetworkSuspension(*SuspendManager::GetContext());
        return connected;
    }
};

TEST_F(NetworkRedirectionTest, CallsGetTheResponseOrFail) {
    struct Case {
        bool sends;
        std::optional<std::string> response;
        std::string outcome;
        std::vector<std::string> calls;
    };
    // An empty response still counts as a response. A missing one fails after the receive, and a
    // failed send fails without any receive.
    const std::vector<Case> cases = {
        {true, "answer", "response answer", {"send request", "receive"}},
        {true, "", "response ", {"send request", "receive"}},
        {true,
         std::nullopt,
         "failed",
         {"send request", "receive"}},  // closed, or the proxy went silent
        {false, "unused", "failed", {"send request"}},
    };
    for (const Case& c : cases) {
        // Each case installs a fresh client, so its call list starts empty.
        ScriptedProxyClient& client = Install();
        client.sends = c.sends;
        if (c.response)
            client.response = std::vector<uint8_t>(c.response->begin(), c.response->end());
        EXPECT_EQ(ServeCall(), c.outcome);
        EXPECT_EQ(client.calls, c.calls);
    }
    StopNetworkRedirection();
    // With no client installed, the call fails.
    EXPECT_EQ(ServeCall(), "failed");  // no client at all
}

TEST_F(NetworkRedirectionTest, ConnectReconnectsAndReports) {
    for (bool connects : {true, false}) {
        ScriptedProxyClient& client = Install();
        client.connects = connects;
        std::string outcome = "pending";
        SuspendManager::Suspend<SuspendContextNetworkConnect>([&] { outcome = "connected"; },
                                                              [&] { outcome = "failed"; });
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        ServeNetworkSuspension(*SuspendManager::GetContext());
        const std::string out = testing::internal::GetCapturedStdout();
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(SuspendManager::IsSuspended());
        // Serving a connect disconnects first and then connects, whether or not connecting
        // succeeds. Success goes to stdout and failure to stderr.
        EXPECT_EQ(client.calls, (std::vector<std::string>{"disconnect", "connect"}));
        EXPECT_EQ(outcome, connects ? "connected" : "failed");
        EXPECT_EQ(out, connects ? "network proxy connected\n" : "");
        EXPECT_EQ(err, connects ? "" : "ERROR: failed to connect to network proxy\n");
    }
}

TEST_F(NetworkRedirectionTest, ClientFollowsTheNetworkProxyUntilShutDown) {
    // Installing adds one handler to the proxy's close event and stopping removes it. Counts are
    // taken relative to whatever handlers were already there.
    const size_t handlers = gNetworkProxy.CloseEvent().HandlerCount();
    ScriptedProxyClient& client = Install();
    EXPECT_TRUE(gNetRedirect);
    EXPECT_EQ(gNetworkProxy.CloseEvent().HandlerCount(), handlers + 1);

    // The emulated NetLib closes with the device's reset: the client disconnects.
    gNetworkProxy.Opened();
    // The proxy is marked opened first, so the reset has an open NetLib to close.
    gNetworkProxy.Reset();
    EXPECT_EQ(client.calls, std::vector<std::string>{"disconnect"});

    StopNetworkRedirection();
    EXPECT_FALSE(gNetRedirect);
    EXPECT_EQ(gNetworkProxy.CloseEvent().HandlerCount(), handlers);
}

TEST_F(NetworkRedirectionTest, StartUpCreatesTheClientTheOptionsAskFor) {
    FrontendOptions none;
    StartNetworkRedirection(none);
    // Options asking for neither native networking nor a proxy leave redirection off.
    EXPECT_FALSE(gNetRedirect);

    // The in-process session wins over a proxy.
    FrontendOptions native;
    native.nativeNetwork = true;
    native.proxyConfig = proxyClientWs::Config{};
    testing::internal::CaptureStderr();
    StartNetworkRedirection(native);
    // Choosing the native session prints nothing to stderr, even though a proxy is configured as
    // well.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(gNetRedirect);
    StopNetworkRedirection();
    EXPECT_FALSE(gNetRedirect);

    FrontendOptions proxy;
    proxy.proxyConfig = proxyClientWs::Config{};
    proxy.proxyConfig->host = "127.0.0.1";
    proxy.proxyConfig->port = 1;
    proxy.proxyInsecure = true;
    testing::internal::CaptureStderr();
    StartNetworkRedirection(proxy);
    const std::string warning = testing::internal::GetCapturedStderr();
    // Only the warning about --proxy-insecure reaches stderr, and redirection is on.
    EXPECT_TRUE(gNetRedirect);
    EXPECT_EQ(warning,
              "WARNING: --proxy-insecure: the network proxy's certificate and host name are not "
              "checked\n");
    StopNetworkRedirection();
}

// The real WebSocket client against the Python proxy: the proxy's faults fail the one call they
// hit, and the next connect of the emulated NetLib works again.
TEST_F(NetworkRedirectionTest, ProxyFaultsFailTheCallAndTheProgramGoesOn) {
    // PEER_PYTHON is empty when no Python with aiohttp was found at build time.
    if (std::string(PEER_PYTHON).empty()) GTEST_SKIP() << "no Python with aiohttp";
    // A directory named after the process id keeps concurrent runs apart.
    const auto directory =
        std::filesystem::temp_directory_path() / ("net-redirect-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    {
        ProxyPeer peer(directory);
        // Port 0 means the peer did not start, and StartupError says why.
        ASSERT_NE(peer.Port(), 0) << peer.StartupError();
        proxyClientWs::Config config;
        config.host = "127.0.0.1";
        config.port = peer.Port();
        config.path = "/ok";
        LogLines log;
        auto client = std::make_unique<ProxyClientWs>(
            config, [&log](const std::string& line) { log.Add(line); });
        // A short timeout makes the silent fault fail after 300 ms, the figure that the log line
        // below expects.
        client->SetResponseTimeout(std::chrono::milliseconds(300));
        InstallProxyClient(std::move(client));

        testing::internal::CaptureStdout();
        // For each fault: the connect succeeds, a ping is echoed, the faulted call fails, and the
        // next ping fails too.
        for (const char* fault : {"big", "silent", "close"}) {
            ASSERT_TRUE(ServeConnect()) << log.All();
            EXPECT_EQ(ServeCall("ping"), "response echo:ping");
            EXPECT_EQ(ServeCall(fault), "failed") << fault;
            EXPECT_EQ(ServeCall("ping"), "failed")
                << fault;  // the connection is gone until the next connect
        }
        ASSERT_TRUE(ServeConnect());
        EXPECT_EQ(ServeCall("ping"), "response echo:ping");
        // There are four connect lines: three from the loop and one from the final reconnect.
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "network proxy connected\nnetwork proxy connected\n"
                  "network proxy connected\nnetwork proxy connected\n");
        // The big fault is reported in the client's log, not on stdout.
        EXPECT_TRUE(log.Contains("message from network proxy larger than 67584 bytes"))
            << log.All();
        EXPECT_TRUE(log.Contains("network proxy did not answer within 300 ms; closing connection"))
            << log.All();
        StopNetworkRedirection();
    }
    // The peer's scope has ended by now, so it is gone before its directory is removed.
    std::filesystem::remove_all(directory);
}

}  // namespace
