// A guest program on the fake Palm OS uses NetLib through the trap patches: open, socket,
// connect, send, receive, close, with the main loop's serving of each suspension in between.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>

#include <unistd.h>

#include <filesystem>

#include "FakePalmOSTest.h"
#include "NetClient.h"
#include "ProxyPeer.h"
#include "SocketPeer.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/suspend/SuspendManager.h"
#include "frontend/NetworkRedirection.h"
#include "network/NetworkProxy.h"
#include "network/ProxyClient.h"
#include "network/ProxyClientNative.h"
#include "network/ProxyClientWs.h"
#include "network/ProxyMessages.h"

namespace {

// A proxy with one stream socket that echoes what it is sent: it decodes each request and
// answers it as a proxy would.
class EchoProxyClient : public ProxyClient {
public:
    // Connect always reports success, so opening NetLib through this client cannot fail.
    // Disconnect has no state to undo.
    bool Connect() override { return true; }
    void Disconnect() override {}
    // Send decodes the request, records its payload tag, and prepares the one response that the
    // next Receive returns. Each Send overwrites fResponse and clears fEcho, so Send and Receive
    // have to alternate.
    bool Send(const uint8_t* data, uint32_t length) override {
        MsgRequest request;
        ProxyDataSink sent;
        std::string error;
        // A request that fails to decode makes Send return false. For a send request, sent
        // collects the data it carries.
        if (!DecodeProxyRequest(data, length, request, &sent, error)) return false;
        fTags.push_back(ProxyTag(request.which_payload));
        fResponse = MsgResponse_init_zero;
        // The response copies the request's id and payload tag. The proxy checks both against the
        // request, as RequestIdsCountFromZeroAndResponsesMustMatchThem shows.
        fResponse.id = request.id;
        fResponse.which_payload = request.which_payload;
        fEcho.clear();
        switch (ProxyTag(request.which_payload)) {
            // There is only one socket, so open always answers handle 1. That is the result the
            // guest's socket row then shows.
            case ProxyTag::socketOpen: fResponse.payload.socketOpen.handle = 1; break;
            case ProxyTag::socketConnect:
                // The peer is kept for the test to check. The connect response's payload stays at
                // its zero initial value.
                fPeer = request.payload.socketConnect.address;
                break;
            case ProxyTag::socketSend:
                // The sent bytes are held until the next receive, and their whole length is
                // reported as sent, e.g. 5 for "hello".
                fPending = sent.bytes;
                fResponse.payload.socketSend.bytesSent = int32_t(sent.bytes.size());
                break;
            case ProxyTag::socketReceive:
                // A receive answers with the held bytes cut to maxLength: 5 held bytes and a
                // maxLength of 3 would give "hel". fPending is not cleared, so a second receive
                // would echo the same bytes again.
                fEcho = fPending;
                fEcho.resize(std::min<size_t>(fEcho.size(), request.payload.socketReceive.maxLength));
                break;
            default: break;
        }
        return true;
    }
    // Only a receive response carries data. That data is attached through a source pointing into
    // fEcho, so fEcho must stay unchanged until encoding finishes.
    std::optional<std::vector<uint8_t>> Receive() override {
        ProxyDataSource source{fEcho.data(), uint32_t(fEcho.size())};
        if (fResponse.which_payload == pb_size_t(ProxyTag::socketReceive)) AttachResponseData(fResponse, &source);
        std::vector<uint8_t> out;
        // The limit allows 128 bytes for the message fields plus the echoed data. A failed encode
        // returns nullopt, the same as having no response.
        if (!EncodeProxyResponse(fResponse, out, 128 + fEcho.size())) return std::nullopt;
        return out;
    }

    // These members are public so the test can check the order of request tags and the address the
    // guest connected to.
    std::vector<ProxyTag> fTags;
    MsgAddress fPeer{};

private:
    // fResponse is the response prepared by the last Send. fPending holds the last bytes sent, and
    // fEcho holds the bytes the pending receive response carries.
    MsgResponse fResponse = MsgResponse_init_zero;
    std::vector<uint8_t> fPending, fEcho;
};

class NetLibGuestTest : public FakePalmOSTest {
protected:
    // Reset comes before the client is removed, because a reset disconnects through the installed
    // client.
    void TearDown() override {
        gNetworkProxy.Reset();
        InstallProxyClient(nullptr);
        FakePalmOSTest::TearDown();
    }

    // Loads the program, configures it and runs it to its end, serving each network suspension
    // as the main loop does.
    void RunClient(uint32_t address, uint16_t port, const std::string& message) {
        std::ifstream file(NETCLIENT_BIN, std::ios::binary);
        ASSERT_TRUE(file) << NETCLIENT_BIN;
        // The whole program image is read into memory and written at its origin.
        std::vector<uint8_t> code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EmMemHostWriteBlock(NETCLIENT_ORIGIN, code.data(), code.size());
        // The program reads its configuration from fixed cells: address, port, message length, a
        // timeout of 500, and the message itself.
        EmMemHostWriteLong(NETCLIENT_CFG_ADDRESS, address);
        EmMemHostWriteWord(NETCLIENT_CFG_PORT, port);
        EmMemHostWriteWord(NETCLIENT_CFG_LENGTH, uint16_t(message.size()));
        EmMemHostWriteLong(NETCLIENT_CFG_TIMEOUT, 500);
        EmMemHostWriteBlock(NETCLIENT_CFG_MESSAGE, message.data(), message.size());
        // Everything from the results area to 64 bytes past the received buffer is set to 0xCC. A
        // word the program never writes therefore reads as 0xCCCC instead of a leftover from an
        // earlier run.
        const std::vector<uint8_t> filler(NETCLIENT_RECEIVED + 64 - NETCLIENT_RESULTS, 0xCC);
        EmMemHostWriteBlock(NETCLIENT_RESULTS, filler.data(), filler.size());
        Enter(NETCLIENT_ORIGIN);
        // At most 1000 slices are run. After each slice, a pending suspension is served as the
        // main loop would serve it. The loop stops as soon as the program writes 1 to its done
        // cell.
        for (int slice = 0; slice < 1000 && EmMemHostReadLong(NETCLIENT_DONE) != 1; ++slice) {
            gSession.RunEmulation(10000);
            if (SuspendContext* context = SuspendManager::GetContext()) ServeNetworkSuspension(*context);
        }
        ASSERT_EQ(EmMemHostReadLong(NETCLIENT_DONE), 1u) << "the client program did not finish";
    }

    // Every row and the bytes received, as the program left them.
    static std::vector<uint16_t> Results() {
        // The result is two words per call row (4 bytes each, NETCLIENT_CALLS rows) followed by
        // the 32 words of the received buffer.
        std::vector<uint16_t> words;
        for (emuptr at = NETCLIENT_ROWS; at < NETCLIENT_ROWS + 4 * NETCLIENT_CALLS; at += 2) {
            words.push_back(uint16_t(EmMemHostReadWord(at)));
        }
        for (emuptr at = NETCLIENT_RECEIVED; at < NETCLIENT_RECEIVED + 64; at += 2) {
            words.push_back(uint16_t(EmMemHostReadWord(at)));
        }
        return words;
    }

    // A row's first word holds what the call returned; for example, 0xA801 when the fake OS
    // answers an unknown trap with its trap word.
    static std::pair<uint16_t, uint16_t> Row(uint32_t call) {
        return {uint16_t(EmMemHostReadWord(NETCLIENT_ROWS + 4 * call)),
                uint16_t(EmMemHostReadWord(NETCLIENT_ROWS + 4 * call + 2))};
    }
};

TEST_F(NetLibGuestTest, ProgramTalksToItsPeerThroughThePatches) {
    Boot();
    auto client = std::make_unique<EchoProxyClient>();
    // Ownership passes to the installed proxy client. The raw pointer stays usable until TearDown
    // installs nullptr.
    EchoProxyClient* echo = client.get();
    InstallProxyClient(std::move(client));
    testing::internal::CaptureStdout();
    RunClient(0x7F000001, 7, "hello");
    // Exactly one connection line is printed for the whole run.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "network proxy connected\n");

    using P = std::pair<uint16_t, uint16_t>;
    EXPECT_EQ(Row(NETCLIENT_OPEN), P(0, 0));
    // The socket row shows the echo client's handle 1. The send and receive rows show the 5 bytes
    // of "hello".
    EXPECT_EQ(Row(NETCLIENT_SOCKET), P(1, 0));
    EXPECT_EQ(Row(NETCLIENT_CONNECT), P(0, 0));
    EXPECT_EQ(Row(NETCLIENT_SEND), P(5, 0));
    EXPECT_EQ(Row(NETCLIENT_RECEIVE), P(5, 0));
    EXPECT_EQ(Row(NETCLIENT_CLOSE_SOCKET), P(0, 0));
    EXPECT_EQ(Row(NETCLIENT_CLOSE), P(0, 0));
    char received[6] = {};
    EmMemHostReadBlock(received, NETCLIENT_RECEIVED, 5);
    EXPECT_STREQ(received, "hello");
    EXPECT_EQ(echo->fPeer.address, 0x7F000001u);
    EXPECT_EQ(echo->fPeer.port, 7);
    // Only the five socket calls send requests. Opening and closing NetLib itself send none.
    EXPECT_EQ(echo->fTags, (std::vector<ProxyTag>{ProxyTag::socketOpen, ProxyTag::socketConnect, ProxyTag::socketSend,
                                                  ProxyTag::socketReceive, ProxyTag::socketClose}));
    // Closing NetLib brought the open count back to zero.
    EXPECT_EQ(gNetworkProxy.GetOpenCount(), 0u);
    // The fake OS's own NetLib never ran: every call was answered by the patches.
    for (const FakeOsLogEntry& entry : ReadLog()) EXPECT_LT(entry.tag, 0xA800) << std::hex << entry.tag;
}

TEST_F(NetLibGuestTest, WithoutRedirectionTheRomAnswers) {
    Boot();
    // Clearing the log makes EntriesOf count only this run's calls.
    ClearLog();
    RunClient(0x7F000001, 7, "hello");
    // The fake OS answers a library trap it does not know with its trap word.
    EXPECT_EQ(Row(NETCLIENT_OPEN).first, 0xA801);
    EXPECT_EQ(Row(NETCLIENT_SEND).first, 0xA811);
    EXPECT_EQ(EntriesOf(0xA811).size(), 1u);
}

// The same program against a Python echo server, once through the in-process session and once
// through the WebSocket client and a Python proxy: the guest sees the same.
TEST_F(NetLibGuestTest, NativeSessionAndRemoteProxyGiveTheSameResults) {
    if (std::string(FORWARD_PEER_PYTHON).empty()) GTEST_SKIP() << "no Python with aiohttp and google.protobuf";
    Boot();
    // The echo script runs as a real server. A port of 0 means it did not start.
    SocketPeer echo({"echo"});
    ASSERT_NE(echo.Port(), 0);

    // Runs the program through a client and returns what it saw.
    auto runThrough = [&](std::unique_ptr<ProxyClient> client) {
        // Each run installs its own client and removes it afterwards, so the second run starts
        // from a fresh connection.
        InstallProxyClient(std::move(client));
        testing::internal::CaptureStdout();
        RunClient(0x7F000001, echo.Port(), "hello");
        // Stdout is captured only to keep it quiet; its content is not checked here.
        testing::internal::GetCapturedStdout();
        InstallProxyClient(nullptr);
        // The server's own report confirms that the 5 bytes reached it on each run.
        EXPECT_EQ(echo.WaitForLine("received"), "received 5");
        return Results();
    };
    const std::vector<uint16_t> native = runThrough(std::make_unique<ProxyClientNative>());

    // A directory unique to this process holds the proxy peer's files and is removed afterwards.
    const auto directory = std::filesystem::temp_directory_path() / ("net-guest-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    std::vector<uint16_t> remote;
    {
        ProxyPeer proxy(directory);
        ASSERT_NE(proxy.Port(), 0) << proxy.StartupError();
        proxyClientWs::Config config;
        config.host = "127.0.0.1";
        config.port = proxy.Port();
        config.path = "/forward";
        remote = runThrough(std::make_unique<ProxyClientWs>(config));
    }
    std::filesystem::remove_all(directory);

    // Both runs must agree word for word, including any untouched 0xCC filler.
    EXPECT_EQ(native, remote);
    using P = std::pair<uint16_t, uint16_t>;
    // These rows are the ones the last run, through the remote proxy, left in memory.
    EXPECT_EQ(Row(NETCLIENT_SOCKET), P(1, 0));
    EXPECT_EQ(Row(NETCLIENT_SEND), P(5, 0));
    EXPECT_EQ(Row(NETCLIENT_RECEIVE), P(5, 0));
    char received[6] = {};
    EmMemHostReadBlock(received, NETCLIENT_RECEIVED, 5);
    EXPECT_STREQ(received, "hello");
}

}  // namespace
