// The in-process network session through the native proxy client: the session's lifecycle and
// its socket operations, look-ups, settings, options and select against Python peers on
// 127.0.0.1.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "SocketPeer.h"
#include "network/NetworkSession.h"
#include "network/ProxyClientNative.h"
#include "network/ProxyMessages.h"

// The test binary is linked with --wrap=poll: every poll goes through here.
extern "C" int __real_poll(pollfd* fds, nfds_t count, int timeout);

namespace {

// Armed by a test: the next poll of a thread other than the arming one first waits (at most
// 10 s) until its first socket reads as failed, as when the thread was preempted meanwhile.
std::atomic<bool> gHoldNextPoll{false};
// Only threads other than the arming one are held, so the test's own polls, such as a peer waiting
// on its sockets, pass straight through and cannot use up the armed hold. It is written before
// gHoldNextPoll is set, so a thread that sees the flag also sees this id.
std::thread::id gArmingThread;

}  // namespace

extern "C" int __wrap_poll(pollfd* fds, nfds_t count, int timeout) {
    // The thread check comes first so the arming thread never clears the flag. exchange(false)
    // both tests and disarms, so at most one poll per arming is held. count > 0 guarantees that
    // fds[0] exists.
    if (count > 0 && std::this_thread::get_id() != gArmingThread && gHoldNextPoll.exchange(false)) {
        // poll reports POLLERR, POLLHUP and POLLNVAL even when no events are asked for, so this
        // wait ends only when the socket fails or after 10 s.
        pollfd failed{fds[0].fd, 0, 0};  // no events asked: only an error or a hang-up ends it
        // The result is ignored: after 10 s the caller's poll goes ahead anyway. A hold therefore
        // only delays the poll and never changes what it reports.
        __real_poll(&failed, 1, 10000);
    }
    // The caller's own poll always runs afterwards with its own time-out, so the session sees the
    // socket state as it is after the hold.
    return __real_poll(fds, count, timeout);
}

namespace {

constexpr uint32_t kLoopback = 0x7F000001;
// The longest a request may wait, 10 s: for waits that must end in success, whatever the load.
constexpr int32_t kLongestWait = -1;

// Pairs a decoded response with any bytes the decoder put into the data sink. Only a receive fills
// data.
struct Reply {
    MsgResponse response;
    std::vector<uint8_t> data;  // a receive's bytes
};

// Each test gets a fresh native client connected in SetUp. fId numbers the requests of that one
// client from 1, so every response can be matched to its request.
class NetworkSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        // When no Python interpreter is configured, the peers cannot run, so the test is skipped
        // before a session is opened.
        if (std::string(SOCKET_PEER_PYTHON).empty()) GTEST_SKIP() << "no Python";
        fClient.Connect();
    }
    // The resolver and the resolv.conf path are process-wide and some tests replace them.
    // Restoring both here keeps later tests on the system's resolver and file.
    void TearDown() override {
        SetHostResolver({getaddrinfo, freeaddrinfo});
        SetResolvConfPath("/etc/resolv.conf");
    }

    // Sends one request and waits for its response, which must carry the request's id and tag.
    Reply Call(MsgRequest request, const std::vector<uint8_t>& data = {}) {
        // The pre-increment makes the first id 1, and each call gets an id that no earlier call of
        // this fixture used.
        request.id = ++fId;
        // source points into data, so data must outlive the encode below. Only a socketSend
        // attaches it; for every other tag the bytes are ignored.
        ProxyDataSource source{data.data(), uint32_t(data.size())};
        if (request.which_payload == pb_size_t(ProxyTag::socketSend)) AttachRequestData(request, &source);
        std::vector<uint8_t> bytes;
        // The limit given to the encoder grows with the payload, so the 16 MiB send further down
        // still encodes. The extra 1024 covers the message fields.
        EXPECT_TRUE(EncodeProxyRequest(request, bytes, 1024 + data.size()));
        Reply reply;
        // If the session refuses the request, the test fails without blocking on a response that
        // will never come.
        if (!fClient.Send(bytes.data(), uint32_t(bytes.size()))) {
            ADD_FAILURE() << "the session did not take the request";
            return reply;
        }
        // Receive blocks for the response. The sink collects a receive's payload bytes apart from
        // the message fields.
        std::optional<std::vector<uint8_t>> answer = fClient.Receive();
        ProxyDataSink sink;
        std::string error;
        EXPECT_TRUE(answer && DecodeProxyResponse(answer->data(), answer->size(), reply.response, &sink, error))
            << error;
        // A response must echo both the id and the payload tag. This catches answers that go to
        // the wrong request and stale answers.
        EXPECT_EQ(reply.response.id, request.id);
        EXPECT_EQ(reply.response.which_payload, request.which_payload);
        reply.data = std::move(sink.bytes);
        return reply;
    }

    // MsgRequest_init_zero zeroes every field, so a helper only has to set the fields it needs.
    // Everything else, including id, stays 0 until Call sets it.
    static MsgRequest Request(ProxyTag tag) {
        MsgRequest request = MsgRequest_init_zero;
        request.which_payload = pb_size_t(tag);
        return request;
    }

    // Type 1 is what the tests use for stream sockets (the 0x1008 option reads back SOCK_STREAM
    // for it) and type 2 for datagrams.
    MsgSocketOpenResponse Open(uint32_t type = 1) {
        MsgRequest request = Request(ProxyTag::socketOpen);
        request.payload.socketOpen = {type, 0};
        return Call(request).response.payload.socketOpen;
    }
    // Always connects to loopback. The default wait is kLongestWait, so a slow peer cannot fail a
    // connect that should succeed.
    int32_t Connect(int32_t handle, uint16_t port, int32_t timeout = kLongestWait) {
        MsgRequest request = Request(ProxyTag::socketConnect);
        request.payload.socketConnect = {handle, {kLoopback, port}, timeout};
        return Call(request).response.payload.socketConnect.err;
    }
    MsgSocketSendResponse Send(int32_t handle, const std::vector<uint8_t>& data, int32_t timeout = kLongestWait) {
        MsgRequest request = Request(ProxyTag::socketSend);
        request.payload.socketSend.handle = handle;
        request.payload.socketSend.timeout = timeout;
        return Call(request, data).response.payload.socketSend;
    }
    // With wantAddress set, the response may also carry the sender's address in
    // has_address/address.
    Reply Receive(int32_t handle, uint32_t maxLength, int32_t timeout = kLongestWait, bool wantAddress = false) {
        MsgRequest request = Request(ProxyTag::socketReceive);
        request.payload.socketReceive = {handle, 0, timeout, maxLength, wantAddress};
        return Call(request);
    }
    int32_t Close(int32_t handle) {
        MsgRequest request = Request(ProxyTag::socketClose);
        request.payload.socketClose = {handle, 0};
        return Call(request).response.payload.socketClose.err;
    }
    int32_t SetOption(int32_t handle, uint32_t level, uint32_t option, int32_t value) {
        MsgRequest request = Request(ProxyTag::socketOptionSet);
        // Sends the value as the intValue variant of the option's value. A bytes value is built by
        // hand in the test that needs one.
        request.payload.socketOptionSet = {handle, level, option, 0, MsgSocketOptionSetRequest_intValue_tag, {}};
        request.payload.socketOptionSet.value.intValue = value;
        return Call(request).response.payload.socketOptionSet.err;
    }
    MsgSocketOptionGetResponse GetOption(int32_t handle, uint32_t level, uint32_t option) {
        MsgRequest request = Request(ProxyTag::socketOptionGet);
        request.payload.socketOptionGet = {handle, level, option, 0};
        return Call(request).response.payload.socketOptionGet;
    }
    // A stream socket connected to the peer.
    int32_t Connected(const SocketPeer& peer) {
        const MsgSocketOpenResponse open = Open();
        EXPECT_EQ(open.err, 0);
        EXPECT_EQ(Connect(open.handle, peer.Port()), 0);
        return open.handle;
    }

    ProxyClientNative fClient;
    uint32_t fId = 0;
};

std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(NetworkSessionTest, OpenConnectSendReceiveClose) {
    SocketPeer echo({"echo"});
    ASSERT_NE(echo.Port(), 0);
    const MsgSocketOpenResponse open = Open();
    EXPECT_EQ(open.err, 0);
    // Handles count from 1 in a fresh session.
    EXPECT_EQ(open.handle, 1);
    EXPECT_EQ(Connect(open.handle, echo.Port()), 0);
    const MsgSocketSendResponse sent = Send(open.handle, Text("hello"));
    EXPECT_EQ(sent.err, 0);
    EXPECT_EQ(sent.bytesSent, 5);
    const Reply received = Receive(open.handle, 64);
    EXPECT_EQ(received.response.payload.socketReceive.err, 0);
    EXPECT_EQ(received.data, Text("hello"));
    EXPECT_EQ(Close(open.handle), 0);
    // The echo peer prints how many bytes it got once the connection is closed. This shows that
    // the close reached the peer.
    EXPECT_EQ(echo.WaitForLine("received"), "received 5");
    // The handle is free again; closing it twice, or a handle never opened, is an internal error.
    EXPECT_EQ(Close(open.handle), 0x1211);
    EXPECT_EQ(Close(0), 0x1211);
    // The freed handle 1 is given out again rather than handle 2.
    EXPECT_EQ(Open().handle, 1);
    MsgRequest bind = Request(ProxyTag::socketBind);
    // Handle 17 was never opened. A bind on it gets 0x1204, not the 0x1211 that a close of an
    // unknown handle gets.
    bind.payload.socketBind = {17, {kLoopback, 0}, 0};
    EXPECT_EQ(Call(bind).response.payload.socketBind.err, 0x1204);
}

TEST_F(NetworkSessionTest, SocketTypesAndThe33rdHandle) {
    // Types 3 and 4 are refused with different codes. Type 4 also gets handle -1.
    EXPECT_EQ(Open(3).err, 0x120E);
    EXPECT_EQ(Open(4).err, 0x1204);
    EXPECT_EQ(Open(4).handle, -1);
    // Odd handles get type 1 and even ones type 2. The handles must come out as 1..32 in order,
    // and both types count against the same 32.
    for (int32_t handle = 1; handle <= 32; ++handle) ASSERT_EQ(Open(handle % 2 ? 1 : 2).handle, handle);
    const MsgSocketOpenResponse extra = Open();
    // The 33rd open fails with handle -1 and 0x1211.
    EXPECT_EQ(extra.handle, -1);
    EXPECT_EQ(extra.err, 0x1211);
}

TEST_F(NetworkSessionTest, AcceptGivesThePeerAddress) {
    const int32_t listener = Open().handle;
    MsgRequest bind = Request(ProxyTag::socketBind);
    // Port 0 lets the host choose the port. The next step reads it back.
    bind.payload.socketBind = {listener, {kLoopback, 0}, 0};
    ASSERT_EQ(Call(bind).response.payload.socketBind.err, 0);
    MsgRequest listen = Request(ProxyTag::socketListen);
    listen.payload.socketListen = {listener, 1, 0};
    ASSERT_EQ(Call(listen).response.payload.socketListen.err, 0);
    MsgRequest addr = Request(ProxyTag::socketAddr);
    // The flags ask for the local address only, which the has_ checks below confirm.
    addr.payload.socketAddr = {listener, true, false, 0};
    const MsgSocketAddrResponse local = Call(addr).response.payload.socketAddr;
    ASSERT_EQ(local.err, 0);
    EXPECT_TRUE(local.has_localAddress);
    EXPECT_FALSE(local.has_remoteAddress);
    EXPECT_EQ(local.localAddress.address, kLoopback);

    // The connector peer connects to the listener's port. Its Port() is its own local port, which
    // the accepted address must match.
    SocketPeer connector({"connect", std::to_string(local.localAddress.port)});
    ASSERT_NE(connector.Port(), 0);
    MsgRequest accept = Request(ProxyTag::socketAccept);
    accept.payload.socketAccept = {listener, kLongestWait};
    const MsgSocketAcceptResponse accepted = Call(accept).response.payload.socketAccept;
    EXPECT_EQ(accepted.err, 0);
    // The listener holds handle 1, so the accepted socket takes 2.
    EXPECT_EQ(accepted.handle, 2);
    EXPECT_EQ(accepted.address.address, kLoopback);
    EXPECT_EQ(accepted.address.port, connector.Port());
    // A stream socket's receive names no sender: the host gives none for a connected socket.
    const Reply hi = Receive(accepted.handle, 16, kLongestWait, true);
    EXPECT_EQ(hi.data, Text("hi"));
    EXPECT_FALSE(hi.response.payload.socketReceive.has_address);
    // Both flags are set now, so the connected socket reports both ends. Its local port is the
    // listener's port.
    addr.payload.socketAddr = {accepted.handle, true, true, 0};
    const MsgSocketAddrResponse both = Call(addr).response.payload.socketAddr;
    EXPECT_EQ(both.remoteAddress.port, connector.Port());
    EXPECT_EQ(both.localAddress.port, local.localAddress.port);

    // Nobody else connects: a blocking accept times out.
    accept.payload.socketAccept = {listener, 100};
    // 0x1212 is the time-out code after 100 ms.
    EXPECT_EQ(Call(accept).response.payload.socketAccept.err, 0x1212);
}

TEST_F(NetworkSessionTest, DatagramsCarryTheirSender) {
    // A type-2 socket sends to its own bound address and then reads the datagram back.
    const int32_t handle = Open(2).handle;
    MsgRequest bind = Request(ProxyTag::socketBind);
    bind.payload.socketBind = {handle, {kLoopback, 0}, 0};
    ASSERT_EQ(Call(bind).response.payload.socketBind.err, 0);
    MsgRequest addr = Request(ProxyTag::socketAddr);
    addr.payload.socketAddr = {handle, true, false, 0};
    const MsgAddress self = Call(addr).response.payload.socketAddr.localAddress;

    MsgRequest send = Request(ProxyTag::socketSend);
    send.payload.socketSend.handle = handle;
    send.payload.socketSend.has_address = true;
    send.payload.socketSend.address = self;
    send.payload.socketSend.timeout = kLongestWait;
    // The destination comes from has_address/address in the send itself. There is no connect.
    EXPECT_EQ(Call(send, Text("to myself")).response.payload.socketSend.bytesSent, 9);
    const Reply received = Receive(handle, 64, kLongestWait, true);
    EXPECT_EQ(received.data, Text("to myself"));
    EXPECT_TRUE(received.response.payload.socketReceive.has_address);
    EXPECT_EQ(received.response.payload.socketReceive.address.address, kLoopback);
    // The sender reported is the socket itself, so the port equals its own bound port.
    EXPECT_EQ(received.response.payload.socketReceive.address.port, self.port);
}

TEST_F(NetworkSessionTest, BlockingAndNonBlockingReceive) {
    SocketPeer silent({"silent"});
    ASSERT_NE(silent.Port(), 0);
    const int32_t handle = Connected(silent);
    const auto start = std::chrono::steady_clock::now();
    // The silent peer never writes, so a 200 ms receive times out.
    EXPECT_EQ(Receive(handle, 16, 200).response.payload.socketReceive.err, 0x1212);
    // 190 ms rather than 200 ms leaves room for clock granularity.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(190));

    // Option 0x2000 at level 0xFFFF is set to 1 and reads back as 1.
    EXPECT_EQ(SetOption(handle, 0xFFFF, 0x2000, 1), 0);
    EXPECT_EQ(GetOption(handle, 0xFFFF, 0x2000).value.intValue, 1);
    // With the option on, even a 5000 ms receive ends with 0x122F instead of the time-out code.
    EXPECT_EQ(Receive(handle, 16, 5000).response.payload.socketReceive.err, 0x122F);
    // A bytes value does not say which mode.
    MsgRequest request = Request(ProxyTag::socketOptionSet);
    request.payload.socketOptionSet = {handle, 0xFFFF, 0x2000, 0, MsgSocketOptionSetRequest_bytesValue_tag, {}};
    // A one-byte bytes value is still refused with 0x1204. Only an int value is taken for this
    // option.
    request.payload.socketOptionSet.value.bytesValue.size = 1;
    EXPECT_EQ(Call(request).response.payload.socketOptionSet.err, 0x1204);

    // No time-out means the longest wait, 10 s.
    EXPECT_EQ(SetOption(handle, 0xFFFF, 0x2000, 0), 0);
    const auto waited = std::chrono::steady_clock::now();
    // The option is off again, so -1 waits the full 10 s before it times out.
    EXPECT_EQ(Receive(handle, 16, -1).response.payload.socketReceive.err, 0x1212);
    const auto elapsed = std::chrono::steady_clock::now() - waited;
    // The bounds, 9.9 s to 12 s, bracket the 10 s wait with some room for load.
    EXPECT_GE(elapsed, std::chrono::milliseconds(9900));
    EXPECT_LT(elapsed, std::chrono::milliseconds(12000));
}

TEST_F(NetworkSessionTest, LargeTransfersAndAReset) {
    SocketPeer sink({"sink"});
    SocketPeer burst({"burst"});
    SocketPeer reset({"reset"});
    for (const SocketPeer* peer : {&sink, &burst, &reset}) ASSERT_NE(peer->Port(), 0);

    const int32_t toSink = Connected(sink);
    std::vector<uint8_t> big(100000);
    // The pattern is i * 7 cut to a byte, so the data is not uniform. The sink only reports the
    // count.
    for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 7);
    const MsgSocketSendResponse sent = Send(toSink, big);
    EXPECT_EQ(sent.err, 0);
    EXPECT_EQ(sent.bytesSent, 100000);
    EXPECT_EQ(Close(toSink), 0);
    // All 100,000 bytes were sent in one call with no partial count, and the peer got them all
    // before the close.
    EXPECT_EQ(sink.WaitForLine("received"), "received 100000");

    // A receive never takes more than 65,535 bytes, whatever it asks for.
    const int32_t fromBurst = Connected(burst);
    // Once burst says "sent", all 100,000 bytes are on their way, so the first receive can fill
    // its largest size.
    ASSERT_EQ(burst.WaitForLine("sent"), "sent");
    std::vector<uint8_t> all;
    // At most 20 receives are made. 100,000 bytes need at least two: 65,535 and then 34,465 or
    // less per call.
    for (int i = 0; i < 20 && all.size() < 100000; ++i) {
        const Reply part = Receive(fromBurst, 100000);
        ASSERT_EQ(part.response.payload.socketReceive.err, 0);
        ASSERT_LE(part.data.size(), 65535u);
        if (i == 0) {
            EXPECT_EQ(part.data.size(), 65535u);
        }
        all.insert(all.end(), part.data.begin(), part.data.end());
    }
    ASSERT_EQ(all.size(), 100000u);
    // The burst peer's bytes follow i % 251. Checking every byte shows that the pieces arrive in
    // order with nothing lost or repeated.
    for (size_t i = 0; i < all.size(); ++i) ASSERT_EQ(all[i], i % 251) << i;

    // A reset before anything went out is an error, never a send of nothing.
    const int32_t toReset = Connected(reset);
    ASSERT_EQ(reset.WaitForLine("reset"), "reset");
    // The reset has arrived once the socket reads as failed.
    MsgRequest select = Request(ProxyTag::select);
    // Handle N is bit N of a select set. Here the socket is asked for in the read set only.
    const uint32_t bit = 1u << toReset;
    select.payload.select = {40, bit, 0, 0, kLongestWait};
    // The test expects the reset socket in exceptFDs even though no except set was asked for. This
    // means the reset has reached the session before the send below.
    ASSERT_EQ(Call(select).response.payload.select.exceptFDs, bit);
    const MsgSocketSendResponse refused = Send(toReset, Text("late"));
    // The send fails with 0x1214 and reports 0 bytes sent rather than a send of nothing that
    // succeeds.
    EXPECT_EQ(refused.err, 0x1214);
    EXPECT_EQ(refused.bytesSent, 0);
    // The peer's end of data: a receive of nothing and no error.
    const Reply end = Receive(toReset, 16);
    EXPECT_TRUE(end.data.empty());
}

TEST_F(NetworkSessionTest, AConnectWhosePeerResetsBeforeTheWaitSucceeds) {
    // The connection is made within connect(); the peer accepts and resets it before the session
    // waits for the connect to finish. The connect was made: it succeeds, and the next send
    // finds the connection closed by the peer. A refused connect still fails.
    SocketPeer reset({"reset"});
    ASSERT_NE(reset.Port(), 0);
    const int32_t handle = Open().handle;
    // The thread id is set before the flag, so the wrapper's thread check never sees an old id
    // while the hold is armed.
    gArmingThread = std::this_thread::get_id();
    gHoldNextPoll = true;
    // The session's wait for the connect to finish is held until the peer's reset has failed the
    // socket. The connect must still report success.
    EXPECT_EQ(Connect(handle, reset.Port()), 0);
    // If the flag is still set, no poll ran on another thread, and the test did not exercise the
    // race.
    EXPECT_FALSE(gHoldNextPoll) << "the session never waited";
    EXPECT_EQ(reset.WaitForLine("reset"), "reset");
    const MsgSocketSendResponse refused = Send(handle, Text("late"));
    EXPECT_EQ(refused.err, 0x1214);
    EXPECT_EQ(refused.bytesSent, 0);
}

TEST_F(NetworkSessionTest, ASendThatCannotFinishReportsWhatWentOut) {
    SocketPeer stall({"stall"});
    ASSERT_NE(stall.Port(), 0);
    const int32_t handle = Connected(stall);
    // Option 0x1001 is set to 4096.
    EXPECT_EQ(SetOption(handle, 0xFFFF, 0x1001, 4096), 0);  // a small send buffer
    // More than the peer's receive buffer and ours hold together.
    const std::vector<uint8_t> big(16 << 20, 'x');
    // With a 300 ms time-out, the send stops when the buffers are full. It reports err 0 and the
    // count that went out, which is more than 0 and less than all of it.
    const MsgSocketSendResponse partial = Send(handle, big, 300);
    EXPECT_EQ(partial.err, 0);
    EXPECT_GT(partial.bytesSent, 0);
    EXPECT_LT(partial.bytesSent, int32_t(big.size()));
    // Once the buffers are full, a send that gets nothing out within its time-out says so.
    MsgSocketSendResponse last{};
    // last starts at 0, so the i == 0 test forces the first try. After that, 1 MiB sends of 100 ms
    // each go on until one moves nothing, or until 20 tries are used.
    for (int i = 0; i < 20 && (i == 0 || last.bytesSent != 0); ++i) {
        last = Send(handle, std::vector<uint8_t>(1 << 20, 'y'), 100);
        // A send that moved some bytes is still a success, even though it did not finish.
        if (last.bytesSent != 0) {
            EXPECT_EQ(last.err, 0);
        }
    }
    EXPECT_EQ(last.err, 0x1212);
    EXPECT_EQ(last.bytesSent, 0);
}

TEST_F(NetworkSessionTest, ConnectFailures) {
    const int32_t handle = Open().handle;
    // Nobody listens on the port of a socket bound and closed again.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(kLoopback);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    close(probe);
    // The test expects 0x1212 for this refused connect.
    EXPECT_EQ(Connect(handle, ntohs(address.sin_port)), 0x1212);
    // Handle 99 was never opened, and it is above the 32 the session hands out.
    EXPECT_EQ(Connect(99, 1), 0x1204);
}

// A resolver that knows a few made-up names and asks the system for the rest.
int FakeLookUp(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
    // Only two.test and v6only.test are built here. nowhere.test answers EAI_NONAME, and a null
    // node or any other name goes to the system's getaddrinfo.
    if (node == nullptr || (std::strcmp(node, "two.test") != 0 && std::strcmp(node, "v6only.test") != 0)) {
        if (node != nullptr && std::strcmp(node, "nowhere.test") == 0) return EAI_NONAME;
        return getaddrinfo(node, service, hints, result);
    }
    const bool v6 = std::strcmp(node, "v6only.test") == 0;
    addrinfo* first = nullptr;
    addrinfo** next = &first;
    // v6only.test gets one IPv6 entry with an all-zero address. two.test gets four IPv4 entries,
    // 0x0A000001 to 0x0A000004, and the first two also get canonical names.
    for (uint32_t i = 0; i < (v6 ? 1u : 4u); ++i) {
        auto* entry = new addrinfo{};
        if (v6) {
            auto* host = new sockaddr_in6{};
            host->sin6_family = AF_INET6;
            entry->ai_family = AF_INET6;
            entry->ai_addr = reinterpret_cast<sockaddr*>(host);
            entry->ai_addrlen = sizeof *host;
        } else {
            auto* host = new sockaddr_in{};
            host->sin_family = AF_INET;
            host->sin_addr.s_addr = htonl(0x0A000001 + i);
            entry->ai_family = AF_INET;
            entry->ai_addr = reinterpret_cast<sockaddr*>(host);
            entry->ai_addrlen = sizeof *host;
            // strdup'd names are released with free in FakeRelease.
            if (i < 2) entry->ai_canonname = strdup(i == 0 ? "canonical.test" : "second.test");
        }
        *next = entry;
        next = &entry->ai_next;
    }
    *result = first;
    return 0;
}

// Only the head entry decides whose list this is. Every list FakeLookUp builds starts with an
// AF_INET6 entry or with "canonical.test", so this check recognises all of them.
void FakeRelease(addrinfo* result) {
    // Entries of the system's resolver have their own release.
    if (result->ai_family == AF_INET6 || (result->ai_canonname && std::strstr(result->ai_canonname, ".test"))) {
        while (result) {
            addrinfo* next = result->ai_next;
            // free(nullptr) is a no-op, so entries without a canonical name need no check.
            free(result->ai_canonname);
            // Each address is deleted as the type it was allocated as, chosen by the entry's
            // family.
            if (result->ai_family == AF_INET6) delete reinterpret_cast<sockaddr_in6*>(result->ai_addr);
            else delete reinterpret_cast<sockaddr_in*>(result->ai_addr);
            delete result;
            result = next;
        }
        return;
    }
    freeaddrinfo(result);
}

TEST_F(NetworkSessionTest, LookUps) {
    auto host = [&](const char* name) {
        MsgRequest request = Request(ProxyTag::getHostByName);
        // strcpy copies into the fixed-size name fields of the message. Every name used here is
        // short.
        std::strcpy(request.payload.getHostByName.name, name);
        return Call(request).response.payload.getHostByName;
    };
    auto service = [&](const char* name, const char* protocol) {
        MsgRequest request = Request(ProxyTag::getServByName);
        std::strcpy(request.payload.getServByName.servName, name);
        std::strcpy(request.payload.getServByName.protoName, protocol);
        return Call(request).response.payload.getServByName;
    };
    const MsgGetHostByNameResponse localhost = host("localhost");
    EXPECT_EQ(localhost.err, 0);
    ASSERT_GE(localhost.addresses_count, 1);
    EXPECT_EQ(localhost.addresses[0], kLoopback);

    // smtp/tcp and domain/udp come from the system's services database, as 25 and 53.
    EXPECT_EQ(service("smtp", "tcp").port, 25u);
    EXPECT_EQ(service("domain", "udp").port, 53u);
    // An unknown protocol and an unknown service get different codes: 0x122B and 0x122C.
    EXPECT_EQ(service("smtp", "ddp").err, 0x122B);
    EXPECT_EQ(service("no-such-service", "tcp").err, 0x122C);

    SetHostResolver({FakeLookUp, FakeRelease});
    EXPECT_EQ(host("nowhere.test").err, 0x123B);
    // A name with only IPv6 entries is refused with 0x123E rather than answered with no addresses.
    EXPECT_EQ(host("v6only.test").err, 0x123E);
    const MsgGetHostByNameResponse two = host("two.test");
    EXPECT_EQ(two.err, 0);
    // The first entry's canonical name becomes name, and the second's becomes the alias.
    EXPECT_STREQ(two.name, "canonical.test");
    EXPECT_TRUE(two.has_alias);
    EXPECT_STREQ(two.alias, "second.test");
    // Four entries were built but the test expects three. addresses[2] is the third, 0x0A000001 +
    // 2.
    ASSERT_EQ(two.addresses_count, 3);
    EXPECT_EQ(two.addresses[2], 0x0A000003u);
}

TEST_F(NetworkSessionTest, SettingsFromTheResolverConfiguration) {
    // The process id in the directory name keeps parallel runs of the test apart.
    const std::filesystem::path directory = std::filesystem::temp_directory_path() / ("quarvel-session-" + std::to_string(getpid()));
    std::filesystem::create_directories(directory);
    const std::filesystem::path conf = directory / "resolv.conf";
    auto setting = [&](uint32_t number) {
        MsgRequest request = Request(ProxyTag::settingGet);
        request.payload.settingGet.setting = number;
        return Call(request).response.payload.settingGet;
    };
    // The session reads the resolver configuration from this path. TearDown restores the system
    // path afterwards.
    SetResolvConfPath(conf.string());
    struct Case {
        const char* text;
        uint32_t primary, secondary;  // 0: 0x121A
    };
    const Case cases[] = {
        {"nameserver 10.0.0.53\n", 0x0A000035, 0x0A000035},
        {"# local\nsearch example\nnameserver 0.0.0.0\nnameserver ::1\nnameserver 192.168.1.1\nnameserver "
         "8.8.8.8\nnameserver 1.1.1.1\n",
         0xC0A80101, 0x08080808},
        {"nameserver 255.255.255.255\n# nameserver 10.0.0.1\n", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The temporary ofstream is closed at the end of this statement, so the file is complete
        // before any setting is asked for.
        std::ofstream(conf) << c.text;
        // Settings 1 and 0x1004 must both give the primary server, and 2 and 0x1005 the secondary.
        // Each number is checked on its own.
        for (auto [numbers, expected] : {std::pair{std::pair{1u, 0x1004u}, c.primary}, {{2u, 0x1005u}, c.secondary}}) {
            for (uint32_t number : {numbers.first, numbers.second}) {
                const MsgSettingGetResponse answer = setting(number);
                if (expected == 0) {
                    EXPECT_EQ(answer.err, 0x121A);
                } else {
                    EXPECT_EQ(answer.err, 0);
                    EXPECT_EQ(answer.which_value, MsgSettingGetResponse_value32_tag);
                    EXPECT_EQ(answer.value.value32, expected);
                }
            }
        }
    }
    std::filesystem::remove_all(directory);
    // With no file at all, setting 1 is refused just as it is when the file names no server.
    EXPECT_EQ(setting(1).err, 0x121A);  // no file at all

    char name[256] = {};
    gethostname(name, sizeof name - 1);
    // Setting 6 must match gethostname. The buffer is zeroed and one byte is held back, so it
    // stays terminated even if the name is cut.
    const MsgSettingGetResponse hostName = setting(6);
    EXPECT_EQ(hostName.err, 0);
    EXPECT_EQ(hostName.which_value, MsgSettingGetResponse_text_tag);
    EXPECT_STREQ(hostName.value.text, name);
    // Setting 3 gets 0x121A.
    EXPECT_EQ(setting(3).err, 0x121A);
}

TEST_F(NetworkSessionTest, OptionsAndTheLingerConversion) {
    const int32_t handle = Open().handle;
    // The value is 30 in the high 16 bits and 1 in the low 16 bits, 0x001E0001, and it must
    // round-trip unchanged through the option at level 0xFFFF, 0x80.
    const int32_t linger = int32_t(30 << 16 | 1);
    EXPECT_EQ(SetOption(handle, 0xFFFF, 0x80, linger), 0);
    MsgSocketOptionGetResponse read = GetOption(handle, 0xFFFF, 0x80);
    EXPECT_EQ(read.err, 0);
    EXPECT_EQ(read.which_value, MsgSocketOptionGetResponse_intValue_tag);
    EXPECT_EQ(read.value.intValue, linger);
    // Off: Linux keeps the time it had.
    EXPECT_EQ(SetOption(handle, 0xFFFF, 0x80, 0), 0);
    // Only the low 16 bits are checked after turning it off. The high half keeps the time.
    EXPECT_EQ(GetOption(handle, 0xFFFF, 0x80).value.intValue & 0xFFFF, 0);

    EXPECT_EQ(SetOption(handle, 6, 1, 1), 0);
    // Only "non-zero" is checked, since the host may report a set flag as any non-zero value.
    EXPECT_NE(GetOption(handle, 6, 1).value.intValue, 0);
    EXPECT_EQ(SetOption(handle, 0xFFFF, 0x8, 1), 0);
    EXPECT_NE(GetOption(handle, 0xFFFF, 0x8).value.intValue, 0);
    // Option 0x1008 reads back the socket's type, and type 1 gives SOCK_STREAM.
    EXPECT_EQ(GetOption(handle, 0xFFFF, 0x1008).value.intValue, SOCK_STREAM);
    EXPECT_EQ(GetOption(handle, 0, 1).which_value, MsgSocketOptionGetResponse_bytesValue_tag);
    // Each of these level/option pairs must be refused with 0x1204, for both a set and a get.
    for (auto [level, option] : {std::pair{0xFFFFu, 0x40u}, {0xFFFFu, 0x1009u}, {6u, 3u}, {0u, 2u}, {7u, 1u}}) {
        EXPECT_EQ(SetOption(handle, level, option, 1), 0x1204) << level << "/" << option;
        EXPECT_EQ(GetOption(handle, level, option).err, 0x1204) << level << "/" << option;
    }
    // Handle 31 was never opened in this test, so the option is refused even though the
    // level/option pair is accepted on handle 1.
    EXPECT_EQ(SetOption(31, 6, 1, 1), 0x1204);
}

TEST_F(NetworkSessionTest, SelectReportsReadySockets) {
    SocketPeer echo({"echo"});
    ASSERT_NE(echo.Port(), 0);
    const int32_t handle = Connected(echo);
    // One byte sent to the echo peer will come back, and that makes the socket readable.
    ASSERT_EQ(Send(handle, Text("x")).bytesSent, 1);
    MsgRequest request = Request(ProxyTag::select);
    const uint32_t bit = 1u << handle;
    // Waits until the echo is there; then both conditions hold at once.
    request.payload.select = {40, bit | 1u, 0, 0, kLongestWait};
    EXPECT_EQ(Call(request).response.payload.select.readFDs, bit);
    // Adding the write set shows that select reports readiness for read and write in one answer.
    request.payload.select = {40, bit | 1u, bit, 0, kLongestWait};
    const MsgSelectResponse ready = Call(request).response.payload.select;
    EXPECT_EQ(ready.err, 0);
    EXPECT_EQ(ready.readFDs, bit);  // bit 0 is nobody's
    EXPECT_EQ(ready.writeFDs, bit);
    EXPECT_EQ(ready.exceptFDs, 0u);
}

TEST_F(NetworkSessionTest, UndecodableRequestsAreAnsweredAsInvalid) {
    // These bytes must fail to decode as a request.
    const uint8_t garbage[] = {0x08, 0x01, 0x12, 0x40, 0x00};
    testing::internal::CaptureStderr();
    ASSERT_TRUE(fClient.Send(garbage, sizeof garbage));
    std::optional<std::vector<uint8_t>> answer = fClient.Receive();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "failed to decode RPC request\n");
    ASSERT_TRUE(answer);
    MsgResponse response;
    std::string error;
    ASSERT_TRUE(DecodeProxyResponse(answer->data(), answer->size(), response, nullptr, error));
    // An undecodable request has no id to echo, so the answer carries 0xFFFFFFFF and the
    // invalidRequest tag.
    EXPECT_EQ(response.id, 0xFFFFFFFFu);
    EXPECT_EQ(response.which_payload, pb_size_t(ProxyTag::invalidRequest));
    EXPECT_TRUE(response.payload.invalidRequest.invalid);
}

// A resolver that never answers while it is installed; the host's comes back at the end.
class HangingResolver {
public:
    // While an instance exists, every look-up through the session's resolver blocks in LookUp. The
    // state is static, so only one instance may exist at a time.
    HangingResolver() { SetHostResolver({LookUp, freeaddrinfo}); }
    ~HangingResolver() {
        // The system resolver is restored first, so no new caller can block. Then all blocked
        // callers are released, and the destructor waits until every one has left before fgOver is
        // cleared for a later instance.
        SetHostResolver({getaddrinfo, freeaddrinfo});
        std::unique_lock lock(fgMutex);
        fgOver = true;
        fgChanged.notify_all();
        fgChanged.wait(lock, [] { return fgWaiting == 0; });
        fgOver = false;
    }
    // Whether a look-up has reached the resolver within the limit.
    static bool WaitUntilAsked(std::chrono::milliseconds limit) {
        std::unique_lock lock(fgMutex);
        // Returns true as soon as at least one caller is blocked in LookUp, or false once the
        // limit passes.
        return fgChanged.wait_for(lock, limit, [] { return fgWaiting > 0; });
    }

private:
    // Counts itself as waiting and wakes WaitUntilAsked, then waits for the destructor. Every held
    // look-up ends as EAI_NONAME.
    static int LookUp(const char*, const char*, const addrinfo*, addrinfo**) {
        std::unique_lock lock(fgMutex);
        ++fgWaiting;
        fgChanged.notify_all();
        fgChanged.wait(lock, [] { return fgOver; });
        --fgWaiting;
        fgChanged.notify_all();
        return EAI_NONAME;
    }
    static inline std::mutex fgMutex;
    static inline std::condition_variable fgChanged;
    static inline bool fgOver = false;
    static inline int fgWaiting = 0;
};

TEST(NetworkSessionLifecycleTest, DispatchAndCloseRules) {
    ProxyClientNative client;
    const uint8_t request[] = {0x08, 0x01};
    testing::internal::CaptureStderr();
    // A client that never connected has no session, so Send fails and logs the exact line checked
    // below.
    EXPECT_FALSE(client.Send(request, sizeof request));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: rpc send without pending session\n");

    // Session ids are plain numbers handed out in order: the next open gets id + 1.
    const uint32_t id = OpenNetworkSession().value();
    EXPECT_EQ(OpenNetworkSession(), id + 1);  // ids count up
    CloseNetworkSession(id + 1);
    CloseNetworkSession(id);
    testing::internal::CaptureStderr();
    // A second close of the same id is only logged. Dispatching to a closed id fails and logs its
    // own line.
    CloseNetworkSession(id);
    EXPECT_FALSE(DispatchToNetworkSession(id, request, sizeof request));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "unable to close session: invalid session ID " + std::to_string(id) +
                  "\nunable to dispatch RPC message: invalid session ID " + std::to_string(id) + "\n");
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define NETWORK_SESSION_UNDER_ASAN
#endif
#endif

// Connects a native client in a process with room for small allocations but none for a thread's
// stack; the exit status says how it went (0: the connect failed, 2: it succeeded).
[[noreturn]] void ConnectWithNoRoomForAThread() {
    // The first field of statm is the process's total size in pages. Times the page size, this
    // gives the address space in use now.
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    const rlim_t inUse = pages * uint64_t(sysconf(_SC_PAGESIZE));
    // The limit leaves 1 MiB above current use. Small allocations fit, but a thread's stack does
    // not.
    const rlimit limit = {inUse + (1u << 20), inUse + (1u << 20)};
    // Exit status 3 means the limit could not be set. It differs from 0, so the test then fails.
    if (setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
    ProxyClientNative client;
    const bool connected = client.Connect();
    // _Exit runs no exit handlers, so stderr is flushed here to make sure the death test sees the
    // message.
    std::fflush(stderr);
    std::_Exit(connected ? 2 : 0);
}

// The emulated program opens a session whenever it likes: a thread the system refuses fails the
// connect, and the program goes on.
TEST(NetworkSessionLifecycleTest, AThreadTheSystemRefusesFailsTheConnectNotTheProgram) {
#if defined(__SANITIZE_ADDRESS__) || defined(NETWORK_SESSION_UNDER_ASAN)
    GTEST_SKIP() << "under an address-space limit the sanitizer's own allocations fail before the thread's";
#endif
    // A fresh process: a forked one could reuse a stack the C library kept from an ended thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Status 0 means the connect failed and the program returned normally. The message must be the
    // exact single line.
    EXPECT_EXIT(ConnectWithNoRoomForAThread(), testing::ExitedWithCode(0),
                "^unable to open a network session: Resource temporarily unavailable\n$");
}

TEST(NetworkSessionLifecycleTest, PendingRequestsLateResponsesAndOpenSockets) {
    if (std::string(SOCKET_PEER_PYTHON).empty()) GTEST_SKIP() << "no Python";
    SocketPeer silent({"silent"});
    ASSERT_NE(silent.Port(), 0);
    // The session waits for a held look-up as long as the test needs.
    ProxyClientNative client(NativeNetworkLimits{std::chrono::minutes(1)});
    client.Connect();
    auto call = [&](MsgRequest request, uint32_t id) {
        request.id = id;
        std::vector<uint8_t> bytes;
        EXPECT_TRUE(EncodeProxyRequest(request, bytes, 1024));
        return client.Send(bytes.data(), uint32_t(bytes.size()));
    };
    MsgRequest open = MsgRequest_init_zero;
    open.which_payload = pb_size_t(ProxyTag::socketOpen);
    open.payload.socketOpen = {1, 0};
    // Requests 1 and 2 open handle 1 and connect it to the silent peer. Each waits for its
    // response, so the session is free afterwards.
    ASSERT_TRUE(call(open, 1));
    ASSERT_TRUE(client.Receive());
    MsgRequest connect = MsgRequest_init_zero;
    connect.which_payload = pb_size_t(ProxyTag::socketConnect);
    connect.payload.socketConnect = {1, {kLoopback, silent.Port()}, kLongestWait};
    ASSERT_TRUE(call(connect, 2));
    ASSERT_TRUE(client.Receive());
    ASSERT_EQ(silent.WaitForLine("accepted"), "accepted");

    // A look-up the resolver holds keeps the session busy: the next request is refused.
    std::optional<HangingResolver> hanging(std::in_place);
    MsgRequest lookUp = MsgRequest_init_zero;
    lookUp.which_payload = pb_size_t(ProxyTag::getHostByName);
    std::strcpy(lookUp.payload.getHostByName.name, "held.test");
    ASSERT_TRUE(call(lookUp, 3));
    // (A request the session has not begun when it is closed is never served.)
    ASSERT_TRUE(HangingResolver::WaitUntilAsked(std::chrono::seconds(20)));
    testing::internal::CaptureStderr();
    // The session is still busy with request 3, so request 4 is refused.
    EXPECT_FALSE(call(lookUp, 4));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unable to dispatch: pending RPC request\n");

    // Its answer comes after the client moved on to a new session, and is dropped; the old
    // session's sockets are closed.
    testing::internal::CaptureStderr();
    // The client connects again, which opens a new session. Then the held look-up is released, and
    // its answer reaches the client under the old session's id.
    client.Connect();
    hanging.reset();
    // The old session closes its sockets after it has delivered.
    const std::string end = silent.WaitForLine("received");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR: session ID mismatch\n");
    EXPECT_EQ(end, "received 0");
}

bool SendRequest(ProxyClientNative& client, MsgRequest request, uint32_t id) {
    request.id = id;
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(EncodeProxyRequest(request, bytes, 1024));
    return client.Send(bytes.data(), uint32_t(bytes.size()));
}

std::optional<MsgResponse> ReceiveResponse(ProxyClientNative& client) {
    std::optional<std::vector<uint8_t>> answer = client.Receive();
    // A failed receive gives nullopt. A response that fails to decode is reported by EXPECT but is
    // still returned.
    if (!answer) return std::nullopt;
    MsgResponse response;
    std::string error;
    EXPECT_TRUE(DecodeProxyResponse(answer->data(), answer->size(), response, nullptr, error)) << error;
    return response;
}

TEST(NetworkSessionLimitTest, LookUpsTheResolverLeavesUnansweredAreAnsweredAsTryAgain) {
    // Declared before client, so it is destroyed after client and its look-ups stay held for the
    // whole test.
    HangingResolver hanging;
    // A 50 ms limit on look-ups and a 5 s limit on responses. Each held look-up is therefore
    // answered by the session itself after 50 ms.
    ProxyClientNative client({std::chrono::milliseconds(50), std::chrono::seconds(5)});
    client.Connect();
    MsgRequest host = MsgRequest_init_zero;
    host.which_payload = pb_size_t(ProxyTag::getHostByName);
    std::strcpy(host.payload.getHostByName.name, "silent.test");
    MsgRequest service = MsgRequest_init_zero;
    service.which_payload = pb_size_t(ProxyTag::getServByName);
    std::strcpy(service.payload.getServByName.servName, "smtp");
    std::strcpy(service.payload.getServByName.protoName, "tcp");
    uint32_t id = 0;
    for (const MsgRequest& request : {host, service}) {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(SendRequest(client, request, ++id));
        const std::optional<MsgResponse> response = ReceiveResponse(client);
        // Both a host look-up and a service look-up go through the held resolver, log the same
        // line, and are answered with 0x123D.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "resolver gave no answer within 50 ms\n");
        ASSERT_TRUE(response) << "tag " << request.which_payload;
        EXPECT_EQ(response->id, id);
        ASSERT_EQ(response->which_payload, request.which_payload);
        const int32_t err = request.which_payload == pb_size_t(ProxyTag::getHostByName)
                                ? response->payload.getHostByName.err
                                : response->payload.getServByName.err;
        EXPECT_EQ(err, 0x123D);
    }
    // The look-ups still hang, yet the session serves what comes next.
    MsgRequest name = MsgRequest_init_zero;
    name.which_payload = pb_size_t(ProxyTag::settingGet);
    name.payload.settingGet.setting = 6;
    // Two look-ups are still blocked in the resolver, yet request 3 is served, so their threads do
    // not hold up the session.
    ASSERT_TRUE(SendRequest(client, name, ++id));
    const std::optional<MsgResponse> answered = ReceiveResponse(client);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->id, id);
    EXPECT_EQ(answered->payload.settingGet.err, 0);
}

TEST(NetworkSessionLimitTest, AResponseThatDoesNotComeFailsTheCallAndIsDroppedWhenItComes) {
    // Here the 500 ms limit on responses is the one under test.
    ProxyClientNative client({kLookUpLimit, std::chrono::milliseconds(500)});
    client.Connect();
    // A select over nothing waits out its 2 s.
    MsgRequest select = MsgRequest_init_zero;
    select.which_payload = pb_size_t(ProxyTag::select);
    // The select sets are empty, so the select only waits out its time-out and nothing ends it
    // early.
    select.payload.select.timeout = 2000;
    MsgRequest name = MsgRequest_init_zero;
    name.which_payload = pb_size_t(ProxyTag::settingGet);
    name.payload.settingGet.setting = 6;

    ASSERT_TRUE(SendRequest(client, select, 1));
    testing::internal::CaptureStderr();
    // No response comes within 500 ms, so Receive fails. The session is still in the select, so
    // request 2 is refused.
    EXPECT_FALSE(client.Receive());
    EXPECT_FALSE(SendRequest(client, name, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "ERROR: no rpc response within 500 ms\nunable to dispatch: pending RPC request\n");

    // Once the session is free, the next request gets its own answer, not the select's.
    testing::internal::CaptureStderr();
    bool taken = false;
    // The session is retried every 10 ms, for up to 500 tries or about 5 s, until it has finished
    // the 2 s select and takes a request.
    for (int i = 0; i < 500 && !taken; ++i) {
        taken = SendRequest(client, name, 3);
        if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(taken);
    const std::optional<MsgResponse> answered = ReceiveResponse(client);
    const std::string text = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answered);
    // The answer must belong to request 3. The select's late response is dropped and logged, so it
    // cannot be mistaken for it.
    EXPECT_EQ(answered->id, 3u);
    EXPECT_EQ(answered->which_payload, pb_size_t(ProxyTag::settingGet));
    EXPECT_NE(text.find("ERROR: dropping an rpc response that came too late\n"), std::string::npos) << text;
}

}  // namespace
