// The NetLib patches and the network proxy: the open and close calls, the socket calls, the
// proxy's checks of each response, the patch table and the trace lines.
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <optional>

#include "NetLibPatchRig.h"
#include "common/Diagnostics.h"
#include "emulator/EmSession.h"
#include "emulator/EmSubroutine.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmMemory.h"
#include "emulator/suspend/SuspendManager.h"
#include "frontend/NetworkRedirection.h"
#include "network/Marshall.h"
#include "network/NetLibCalls.h"
#include "network/NetworkProxy.h"
#include "network/PatchModuleNetlib.h"
#include "network/ProxyClient.h"

namespace {

using NetLibPatchTest = NetLibPatchRig;

// First in the file: the process's first request carries id 0.
TEST_F(NetLibPatchTest, RequestIdsCountFromZeroAndResponsesMustMatchThem) {
    if (!ProxyOracleAvailable()) GTEST_SKIP() << "no Python with google.protobuf";
    // A last id of 0xFFFFFFFF means the next request wraps to id 0.
    ASSERT_EQ(gNetworkProxy.LastRequestId(), 0xFFFFFFFFu);
    // Open itself sends no request, so the first SocketOpen carries id 0.
    Open();
    struct Case {
        std::string response;
        bool ok;
        const char* line;
    };
    // Request ids keep counting for failed calls too. Case 1 repeats id 0 while its request
    // carries 1, so it is out of order. Cases 2 and 3 carry the right id with the wrong tag. Case
    // 4 matches, and its err 4612 (0x1204) reaches errP.
    const std::vector<Case> cases = {
        {ResponseText(0, "socketOpen { handle: 5 err: 0 }"), true, ""},
        {ResponseText(0, "socketOpen { handle: 5 err: 0 }"), false, "response out of order\nSocketOpen: bad response\n"},
        {ResponseText(2, "socketClose { err: 0 }"), false, "tag mismatch\nSocketOpen: bad response\n"},
        {ResponseText(3, "invalidRequest { invalid: true }"), false, "tag mismatch\nSocketOpen: bad response\n"},
        {ResponseText(4, "socketOpen { handle: -1 err: 4612 }"), false, "SocketOpen: failed, err = 4612\n"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].response);
        // The response is queued before the call so that Serve finds it.
        fClient->responses.push_back(PythonEncode("response", cases[i].response));
        // A head result of 1 means the patch takes the call instead of the ROM; here the call is
        // suspended until served.
        ASSERT_EQ(SocketOpen(), 1);
        testing::internal::CaptureStderr();
        Serve();
        std::string lines = testing::internal::GetCapturedStderr();
        MsgRequest request;
        std::string error;
        const std::vector<uint8_t>& sent = fClient->requests.back();
        // The request is decoded without a data sink, since SocketOpen carries no data.
        ASSERT_TRUE(DecodeProxyRequest(sent.data(), sent.size(), request, nullptr, error)) << error;
        EXPECT_EQ(request.id, i);
        EXPECT_EQ(request.which_payload, 2u);
        // Type 1 and protocol 6 come from the pushed stream type and protocol parameters.
        EXPECT_EQ(request.payload.socketOpen.type, 1u);
        EXPECT_EQ(request.payload.socketOpen.protocol, 6u);
        EXPECT_EQ(lines, cases[i].line);
        if (cases[i].ok) {
            // On success, the low word of D0 is the handle from the response, and errP is cleared
            // from its 0xEEEE marker.
            EXPECT_EQ(D0() & 0xFFFF, 5u);
            EXPECT_EQ(EmMemReadWord(kErrP), 0u);
        } else {
            // On failure, D0 is -1. errP holds the peer's error (0x1204, in case 4) or 0x1211 for
            // a bad response.
            EXPECT_EQ(D0() & 0xFFFF, 0xFFFFu);
            EXPECT_EQ(EmMemReadWord(kErrP), i == 4 ? 0x1204u : 0x1211u);
        }
    }
}

TEST_F(NetLibPatchTest, SocketCallsSendTheirRequestsAndWriteTheirResults) {
    if (!ProxyOracleAvailable()) GTEST_SKIP() << "no Python with google.protobuf";
    // Address buffers and their length words lie above kScratch, clear of the stack, errP and
    // scratch cells.
    constexpr emuptr kLocal = 0x3A00, kRemote = 0x3A20, kLocalLen = 0x3A40, kRemoteLen = 0x3A42;
    const std::vector<uint8_t> inet = {0, 2, 0, 0x50, 10, 0, 0, 1};
    struct Case {
        const char* name;
        uint16_t trap;
        std::vector<Arg> args;
        std::string request;   // "" when refused on the host
        std::string response;
        uint16_t result;
        uint16_t err;
        std::function<void()> check;
    };
    auto noCheck = [] {};
    // The timeouts pushed show up times ten in the requests: 100 becomes 1000, 1 becomes 10, 3
    // becomes 30, and 0xFFFFFFFF stays -1. A listen queue of 5 goes out as 1. Bind accepts an
    // address length of 4, while connect with that length, or with no address, is refused with
    // 0x1204. Shutdown's 0xFFFF and 0xFFFE go out signed as -1 and -2.
    const std::vector<Case> cases = {
        {"open", 0xA807, {{2, 0}, {1, 2}, {1, 1}, {2, 0}, {4, 5}, {4, kErrP}}, "socketOpen { type: 1 protocol: 0 }",
         "socketOpen { handle: 7 err: 0 }", 7, 0, noCheck},
        {"bind with addrLen 4", 0xA80B, {{2, 0}, {2, 7}, {4, kLocal}, {2, 4}, {4, 100}, {4, kErrP}},
         "socketBind { handle: 7 address { address: 167772161 port: 80 } timeout: 1000 }", "socketBind { err: 0 }",
         0, 0, noCheck},
        {"connect with addrLen 4", 0xA80C, {{2, 0}, {2, 7}, {4, kLocal}, {2, 4}, {4, 100}, {4, kErrP}}, "", "", 0xFFFF,
         0x1204, noCheck},
        {"connect", 0xA80C, {{2, 0}, {2, 7}, {4, kLocal}, {2, 8}, {4, 0xFFFFFFFF}, {4, kErrP}},
         "socketConnect { handle: 7 address { address: 167772161 port: 80 } timeout: -1 }",
         "socketConnect { err: 4628 }", 0xFFFF, 0x1214, noCheck},
        {"connect to no address", 0xA80C, {{2, 0}, {2, 7}, {4, 0}, {2, 8}, {4, 0}, {4, kErrP}}, "", "", 0xFFFF,
         0x1204, noCheck},
        {"listen", 0xA80D, {{2, 0}, {2, 7}, {2, 5}, {4, 0xFFFFFFFF}, {4, kErrP}},
         "socketListen { handle: 7 queueLen: 1 timeout: -1 }", "socketListen { err: 0 }", 0, 0, noCheck},
        {"accept without address", 0xA80E, {{2, 0}, {2, 7}, {4, 0}, {4, kLocalLen}, {4, 0}, {4, kErrP}},
         "socketAccept { handle: 7 timeout: 0 }",
         "socketAccept { handle: 9 address { address: 1 port: 2 } err: 0 }", 9, 0,
         [] { EXPECT_EQ(EmMemReadWord(kLocalLen), 16u); }},
        {"accept", 0xA80E, {{2, 0}, {2, 7}, {4, kRemote}, {4, kLocalLen}, {4, 1}, {4, kErrP}},
         "socketAccept { handle: 7 timeout: 10 }",
         "socketAccept { handle: 9 address { address: 3232235777 port: 8080 } err: 0 }", 9, 0,
         [] {
             std::vector<uint8_t> bytes(8);
             EmMemReadBlock(bytes.data(), kRemote, 8);
             EXPECT_EQ(bytes, std::vector<uint8_t>({0, 2, 0x1F, 0x90, 192, 168, 1, 1}));
             EXPECT_EQ(EmMemReadWord(kLocalLen), 8u);
         }},
        {"addr of nothing", 0xA829, {{2, 0}, {2, 7}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, 0}, {4, kErrP}},
         "socketAddr { handle: 7 requestLocal: false requestRemote: false timeout: 0 }", "socketAddr { err: 0 }", 0, 0,
         noCheck},
        {"addr with a short length", 0xA829,
         {{2, 0}, {2, 7}, {4, kLocal}, {4, kLocalLen}, {4, 0}, {4, 0}, {4, 0}, {4, kErrP}}, "", "", 0xFFFF, 0x1204,
         [] { EmMemWriteWord(kLocalLen, 7); }},
        {"addr of both, remote absent", 0xA829,
         {{2, 0}, {2, 7}, {4, kLocal}, {4, kLocalLen}, {4, kRemote}, {4, kRemoteLen}, {4, 0}, {4, kErrP}},
         "socketAddr { handle: 7 requestLocal: true requestRemote: true timeout: 0 }",
         "socketAddr { localAddress { address: 2130706433 port: 1024 } err: 0 }", 0, 0,
         [] {
             std::vector<uint8_t> local(8), remote(8);
             EmMemReadBlock(local.data(), kLocal, 8);
             EmMemReadBlock(remote.data(), kRemote, 8);
             EXPECT_EQ(local, std::vector<uint8_t>({0, 2, 4, 0, 127, 0, 0, 1}));
             EXPECT_EQ(remote, std::vector<uint8_t>({0, 2, 0, 0, 0, 0, 0, 0}));
             EXPECT_EQ(EmMemReadWord(kLocalLen), 8u);
             EXPECT_EQ(EmMemReadWord(kRemoteLen), 8u);
         }},
        {"shutdown", 0xA80F, {{2, 0}, {2, 0xFFFF}, {2, 0xFFFE}, {4, 3}, {4, kErrP}},
         "socketShutdown { handle: -1 direction: -2 timeout: 30 }", "socketShutdown { err: 0 }", 0, 0, noCheck},
        {"close", 0xA808, {{2, 0}, {2, 7}, {4, 0}, {4, 0}}, "socketClose { handle: 7 timeout: 0 }",
         "socketClose { err: 0 }", 0, 0, noCheck},
    };
    Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Memory is reset for each case so that no case sees an earlier case's writes or errors.
        EmMemWriteBlock(kLocal, inet.data(), inet.size());
        std::vector<uint8_t> filler(8, 0xCC);
        EmMemWriteBlock(kRemote, filler.data(), filler.size());
        EmMemWriteWord(kLocalLen, 16);
        EmMemWriteWord(kRemoteLen, 8);
        EmMemWriteWord(kErrP, 0xEEEE);
        Push(c.args);
        // The request count is taken before the call to prove that exactly one request is sent, or
        // none for a refusal.
        size_t sent = fClient->requests.size();
        bool refusal = c.request.empty();
        if (refusal && c.check) c.check();  // a refusal's check prepares its memory
        testing::internal::CaptureStderr();
        ASSERT_EQ(RunHead(c.trap), 1);
        if (!refusal) {
            // The response must carry the id the head just assigned, so the id is read only after
            // RunHead.
            uint32_t id = gNetworkProxy.LastRequestId();
            fClient->responses.push_back(PythonEncode("response", ResponseText(id, c.response)));
            Serve();
            ASSERT_EQ(fClient->requests.size(), sent + 1);
            // The request is compared byte for byte with what Python encodes from the expected
            // text, so field values and encoding must both match.
            EXPECT_EQ(ToHex(fClient->requests.back()), ToHex(PythonEncode("request", ResponseText(id, c.request))));
            c.check();
        } else {
            EXPECT_FALSE(SuspendManager::IsSuspended());
            EXPECT_EQ(fClient->requests.size(), sent);
        }
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(D0() & 0xFFFF, c.result);
        // The close case pushes a null errP, so there is nothing to read back.
        if (c.trap != 0xA808) {
            EXPECT_EQ(EmMemReadWord(kErrP), c.err);
        }
    }
}

TEST_F(NetLibPatchTest, ClosedProxyFailsAtOnceWithoutSending) {
    // NetLib was never opened, so the call fails with 0x1202 before any request or suspension.
    ASSERT_EQ(SocketOpen(), 1);
    EXPECT_FALSE(SuspendManager::IsSuspended());
    EXPECT_EQ(EmMemReadWord(kErrP), 0x1202u);
    EXPECT_EQ(D0() & 0xFFFF, 0xFFFFu);
    EXPECT_TRUE(fClient->requests.empty());
}

TEST_F(NetLibPatchTest, LocalRefusalsAndResetDuringCall) {
    Open();
    // A domain other than INET is refused on the host with 0x1204, with no suspension.
    ASSERT_EQ(SocketOpen(3), 1);  // not INET
    EXPECT_FALSE(SuspendManager::IsSuspended());
    EXPECT_EQ(EmMemReadWord(kErrP), 0x1204u);

    // A reset while the call is out: the guest's errP gets 0x1211 and NetLib is closed.
    ASSERT_EQ(SocketOpen(), 1);
    ASSERT_TRUE(SuspendManager::IsSuspended());
    int disconnects = fClient->disconnects;
    // A reset while the call is out resumes the guest with its failure, closes NetLib, and
    // disconnects the client exactly once.
    gNetworkProxy.Reset();
    EXPECT_FALSE(SuspendManager::IsSuspended());
    EXPECT_EQ(EmMemReadWord(kErrP), 0x1211u);
    EXPECT_EQ(D0() & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(gNetworkProxy.GetOpenCount(), 0u);
    EXPECT_EQ(fClient->disconnects, disconnects + 1);
}

TEST_F(NetLibPatchTest, NoResponseFailsTheCallAsInternal) {
    Open();
    ASSERT_EQ(SocketOpen(), 1);
    Serve();  // the client has nothing to answer
    // With the queue empty, Receive returns nullopt, which ends the call as an internal error
    // (0x1211).
    EXPECT_EQ(EmMemReadWord(kErrP), 0x1211u);
    EXPECT_EQ(D0() & 0xFFFF, 0xFFFFu);
}

TEST_F(NetLibPatchTest, ConnectionResetEndsTransfersWithZero) {
    // Fail halves called as a response half would: 0x1214 ends a receive with 0, a connect with -1.
    for (auto [call, trap, result] : {std::tuple{NetProxyCall::socketReceive, 0xA813, 0u},
                                      std::tuple{NetProxyCall::socketConnect, 0xA80C, 0xFFFFu}}) {
        SCOPED_TRACE(InfoOf(call).label);
        const NetLibCallDecl* decl = FindNetLibCall(uint16_t(trap));
        EmSubroutine sub(decl->result, decl->params);
        // Parameters are laid out from the call's declaration. Each is zero except errP, which
        // points at kErrP so the fail half has somewhere to write.
        std::vector<Arg> args;
        for (const EmParam& param : sub.GetParams()) {
            bool isErrP = std::string(param.fName) == "errP";
            args.push_back({PushedSize(param), isErrP ? kErrP : 0});
        }
        Push(args);
        // Fail is called directly, as a response half would call it. A receive then returns 0 like
        // an end of data, while a connect returns -1.
        gNetworkProxy.Fail(call, 0x1214);
        EXPECT_EQ(EmMemReadWord(kErrP), 0x1214u);
        EXPECT_EQ(D0() & 0xFFFF, result);
    }
}

TEST_F(NetLibPatchTest, EncodeFailureGoesToTheFailHalf) {
    Open();
    MsgRequest request = MsgRequest_init_zero;
    // The id comes from the proxy so that the request is in sequence.
    request.id = gNetworkProxy.NextRequestId();
    request.which_payload = 8;
    // A 255-byte name cannot fit the 64-byte limit. Only the fail half may run, with 0x1211, and
    // no suspension may remain.
    std::memset(request.payload.getHostByName.name, 'a', 255);
    std::optional<uint16_t> failed;
    testing::internal::CaptureStderr();
    gNetworkProxy.DispatchRequest(request, 64, [](const uint8_t*, uint32_t) { FAIL(); },
                                  [&](uint16_t err) { failed = err; });
    std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(failed, std::optional<uint16_t>(0x1211));
    EXPECT_FALSE(SuspendManager::IsSuspended());
    EXPECT_NE(lines.find("failed to encode request"), std::string::npos);
}

TEST_F(NetLibPatchTest, OpenCloseAndTheLocalAnswers) {
    // With Connect failing, the open still suspends. Serving it then returns 0x1211 and leaves the
    // count at 0.
    fClient->connectWorks = false;
    Push({{2, 0}, {4, kErrP}});
    ASSERT_EQ(RunHead(0xA801), 1);
    testing::internal::CaptureStderr();
    Serve();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(D0() & 0xFFFF, 0x1211u);
    EXPECT_EQ(gNetworkProxy.GetOpenCount(), 0u);

    fClient->connectWorks = true;
    Open();
    // A second open answers 0 at once and keeps the count.
    Push({{2, 0}, {2, 3}, {4, 0}, {4, kErrP}});
    ASSERT_EQ(RunHead(0xA83B), 1);
    EXPECT_FALSE(SuspendManager::IsSuspended());
    EXPECT_EQ(D0() & 0xFFFF, 0u);
    EXPECT_EQ(EmMemReadWord(kErrP), 0u);
    EXPECT_EQ(gNetworkProxy.GetOpenCount(), 1u);

    Push({{2, 0}, {4, kScratch}});
    // The open count is written through countP. With a null countP, nothing is written and D0 is
    // 0.
    ASSERT_EQ(RunHead(0xA82E), 1);
    EXPECT_EQ(EmMemReadWord(kScratch), 1u);
    Push({{2, 0}, {4, 0}});
    ASSERT_EQ(RunHead(0xA82E), 1);
    EXPECT_EQ(D0() & 0xFFFF, 0u);

    Push({{2, 0}});
    ASSERT_EQ(RunHead(0xA831), 1);
    EXPECT_EQ(D0() & 0xFFFF, 0x1202u);

    int disconnects = fClient->disconnects;
    Push({{2, 0}, {2, 0}});
    // The first close drops the count to 0 and disconnects once. A second close, with NetLib
    // already closed, answers 0x1202.
    ASSERT_EQ(RunHead(0xA802), 1);
    EXPECT_EQ(D0() & 0xFFFF, 0u);
    EXPECT_EQ(gNetworkProxy.GetOpenCount(), 0u);
    EXPECT_EQ(fClient->disconnects, disconnects + 1);
    ASSERT_EQ(RunHead(0xA802), 1);
    EXPECT_EQ(D0() & 0xFFFF, 0x1202u);

    // netIFSettingUp: with a length of 0 the ROM answers; with 4 the host writes one byte.
    for (uint16_t length : {0, 4}) {
        // The length word and the 0x55 marker show whether the host wrote its one byte and set the
        // length to 1.
        EmMemWriteWord(kScratch, length);
        EmMemWriteByte(kScratch + 2, 0x55);
        Push({{2, 0}, {4, 0x70707070}, {2, 0}, {2, 1}, {4, kScratch + 2}, {4, kScratch}});
        EXPECT_EQ(RunHead(0xA821), length ? 1 : 0);
        EXPECT_EQ(EmMemReadWord(kScratch), length ? 1u : 0u);
        EXPECT_EQ(EmMemReadByte(kScratch + 2), length ? 1u : 0x55u);
    }
}

TEST_F(NetLibPatchTest, TableHas52RowsAndEveryDeclarationParses) {
    std::vector<uint16_t> traps;
    for (const PatchTableEntry* row = NetlibPatchTable(); row->trapWord != 0; ++row) {
        traps.push_back(uint16_t(row->trapWord));
        EXPECT_NE(row->head, nullptr);
    }
    // Traps 0xA801 to 0xA843 span 67 words. With 52 rows, that leaves exactly 15 gaps.
    ASSERT_EQ(traps.size(), 52u);
    std::vector<uint16_t> gaps;
    for (uint16_t trap = 0xA801; trap <= 0xA843; ++trap) {
        if (std::find(traps.begin(), traps.end(), trap) == traps.end()) gaps.push_back(trap);
    }
    EXPECT_EQ(gaps, (std::vector<uint16_t>{0xA816, 0xA817, 0xA818, 0xA819, 0xA825, 0xA826, 0xA82C, 0xA82D, 0xA834,
                                           0xA835, 0xA836, 0xA837, 0xA838, 0xA839, 0xA83A}));
    ASSERT_EQ(kNetLibCallCount, 52u);
    // The declaration table must follow the patch table row for row, in the same order.
    for (size_t i = 0; i < kNetLibCallCount; ++i) {
        SCOPED_TRACE(kNetLibCalls[i].name);
        EXPECT_EQ(kNetLibCalls[i].trapWord, traps[i]);
        EmSubroutine sub(kNetLibCalls[i].result, kNetLibCalls[i].params);
        ASSERT_TRUE(sub.IsDeclared());
        EXPECT_EQ(sub.GetParams().front().fName, std::string("libRefNum"));
        // Every pointer and 32-bit value takes 4 bytes, everything else 2.
        int32_t size = 0;
        // A one-byte parameter is pushed as a word, so it counts as 2.
        for (const EmParam& param : sub.GetParams()) size += PushedSize(param) == 4 ? 4 : 2;
        EXPECT_EQ(sub.GetStackSize(), size);
    }
    PatchModuleNetlib module;
    HeadpatchProc head = nullptr;
    EXPECT_EQ(module.GetHeadpatch(0x16, head), 0);
    EXPECT_EQ(head, nullptr);
}

TEST_F(NetLibPatchTest, WithoutRedirectionEveryHeadTracesAndLetsTheRomRun) {
    gNetRedirect = false;
    gLogDomains = kLogNetLib;
    // Every pointer parameter points at a zeroed scratch block, except as the table sets.
    std::map<uint16_t, std::string> formatted = {
        {0xA809, "\nNetLibSocketOptionSet, option = 0x0000\n"},
        {0xA811, "\nNetLibSend, bufLen = 0\n"},
        {0xA813, "\nNetLibReceive, bufLen = 0, fromAddrP = 0, fromLen = 0\n"},
        {0xA81C, "\nNetLibSettingGet, setting = 0x0000\n"},
        {0xA81E, "\nNetLibIFAttach, instance = 0, creator = , timeout = 0\n"},
        {0xA820, "\nNetLibIFGet, index = 0\n"},
        {0xA821, "\nNetLibIFSettingGet, instance = 0, creator = , setting = netIFSettingResetAll, valueLenP = 0\n"},
        {0xA823, "\nNetLibIFUp, instance = 0, creator = \n"},
        {0xA83B, "\nNetLibOpenConfig, configIndex = 0\n"},
        {0xA833, "\nNetLibConnectionRefresh, refresh = 0\n"},
    };
    for (size_t i = 0; i < kNetLibCallCount; ++i) {
        SCOPED_TRACE(kNetLibCalls[i].name);
        // Each call gets the same ten zero longs. Its head must return 0 so the ROM runs, print
        // only its line, and leave nothing suspended.
        Push(std::vector<Arg>(10, {4, 0}));
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunHead(kNetLibCalls[i].trapWord), 0);
        std::string line = testing::internal::GetCapturedStderr();
        auto it = formatted.find(kNetLibCalls[i].trapWord);
        // Calls without a formatted entry print just their name between newlines.
        EXPECT_EQ(line, it != formatted.end() ? it->second : "\n" + std::string(kNetLibCalls[i].name) + "\n");
        EXPECT_FALSE(SuspendManager::IsSuspended());
    }
}

TEST_F(NetLibPatchTest, TraceLinesWithValuesAndTails) {
    gNetRedirect = false;
    gLogDomains = kLogNetLib;
    struct Case {
        uint16_t trap;
        std::vector<Arg> args;
        std::function<void()> prepare;
        std::string head;
        std::string tail;
    };
    // Creators are printed as their four bytes as characters, and the unknown setting 49 as
    // "unknown". The IFGet tail prints D0 0x1234 as 4660, while the IFUp tail prints 52, the value
    // of the low byte 0x34. OpenCount's tail reads 0xFFFF through countP as 65535 and prints 0 for
    // a null countP.
    const std::vector<Case> cases = {
        {0xA813, {{2, 0}, {2, 1}, {4, 0x1234}, {2, 512}, {2, 0}, {4, 4096}, {4, kScratch}, {4, 5}, {4, kErrP}},
         [] { EmMemWriteWord(kScratch, 8); }, "\nNetLibReceive, bufLen = 512, fromAddrP = 4096, fromLen = 8\n", ""},
        {0xA81E, {{2, 0}, {4, 0x50505020}, {2, 7}, {4, 0xFFFFFFFF}}, nullptr,
         "\nNetLibIFAttach, instance = 7, creator = PPP , timeout = -1\n", ""},
        {0xA820, {{2, 0}, {2, 2}, {4, kScratch}, {4, kScratch + 4}},
         [] {
             EmMemWriteLong(kScratch, 0x6C6F6F70);
             EmMemWriteWord(kScratch + 4, 3);
             gSession.GetCPU()->SetRegister(1, 0x1234);
         },
         "\nNetLibIFGet, index = 2\n", "\n-> NetLibIFGet, result = 4660, instance = 3, creator = loop\n"},
        {0xA821, {{2, 0}, {4, 0x6C6F6F70}, {2, 1}, {2, 0x1003}, {4, kScratch + 8}, {4, kScratch}},
         [] { EmMemWriteWord(kScratch, 4); },
         "\nNetLibIFSettingGet, instance = 1, creator = loop, setting = netIFSettingServerIPAddr, valueLenP = 4\n", ""},
        {0xA821, {{2, 0}, {4, 0x6C6F6F70}, {2, 1}, {2, 1}, {4, kScratch + 8}, {4, kScratch}},
         [] {
             EmMemWriteWord(kScratch, 4);
             EmMemWriteByte(kScratch + 8, 1);
         },
         "\nNetLibIFSettingGet, instance = 1, creator = loop, setting = netIFSettingUp, valueLenP = 4\n",
         "\n->NetLibIFSettingGet, netIFSettingUp = 1\n"},
        {0xA823, {{2, 0}, {4, 0x6C6F6F70}, {2, 9}}, [] { gSession.GetCPU()->SetRegister(1, 0x1234); },
         "\nNetLibIFUp, instance = 9, creator = loop\n", "\n-> NetLibIFUp, res = 52\n"},
        {0xA82E, {{2, 0}, {4, kScratch}}, [] { EmMemWriteWord(kScratch, 0xFFFF); }, "\nNetLibOpenCount\n",
         "-> NetLibOpenCount, countP = 65535\n"},
        {0xA82E, {{2, 0}, {4, 0}}, nullptr, "\nNetLibOpenCount\n", "-> NetLibOpenCount, countP = 0\n"},
        {0xA821, {{2, 0}, {4, 0}, {2, 0}, {2, 49}, {4, 0}, {4, 0}}, nullptr,
         "\nNetLibIFSettingGet, instance = 0, creator = , setting = unknown, valueLenP = 0\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.head);
        Push(c.args);
        if (c.prepare) c.prepare();
        testing::internal::CaptureStderr();
        EXPECT_EQ(RunHead(c.trap), 0);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.head);
        // A trap with no tail prints nothing, so an empty string is expected.
        TailpatchProc tail = nullptr;
        for (const PatchTableEntry* row = NetlibPatchTable(); row->trapWord != 0; ++row) {
            if (row->trapWord == c.trap) tail = row->tail;
        }
        testing::internal::CaptureStderr();
        // The tail is called directly, as if the ROM call had returned. It sees the D0 and memory
        // that prepare set.
        if (tail) tail();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.tail);
    }
}

}  // namespace
