// The forwarded NetLib calls that carry data, look names up, read settings, set and get socket
// options and select: their requests, their local refusals and what their responses write into
// the guest.
#include <functional>
#include <optional>

#include "NetLibPatchRig.h"
#include "network/Marshall.h"

namespace {

// Fixed guest addresses for buffers, address, length word, parameter block, vector, names and
// look-up results. kLen is the in/out 16-bit length word, and Run fills 0x300 bytes of 0xCC from
// kHostBuf, enough for the whole host layout.
constexpr emuptr kBuf = 0x5000, kBuf2 = 0x5100, kAddr = 0x5200, kLen = 0x5210, kPB = 0x5300, kIov = 0x5320,
                 kName = 0x5400, kHostBuf = 0x6000, kServBuf = 0x6400, kRecord = 0x100000;
const std::vector<uint8_t> kInet = {0, 2, 0, 0x50, 10, 0, 0, 1};  // 10.0.0.1:80
const std::vector<uint8_t> kPeer = {0, 2, 0x1F, 0x90, 192, 168, 1, 1};
const char* const kPeerText = "address { address: 3232235777 port: 8080 }";

std::vector<uint8_t> Bytes(emuptr address, size_t count) {
    std::vector<uint8_t> bytes(count);
    EmMemReadBlock(bytes.data(), address, count);
    return bytes;
}

void Put(emuptr address, const std::vector<uint8_t>& bytes) { EmMemWriteBlock(address, bytes.data(), bytes.size()); }
// Writes the text with its terminating NUL.
void PutText(emuptr address, const std::string& text) { EmMemWriteBlock(address, text.c_str(), text.size() + 1); }

// 0xCC marks guest bytes a call must leave untouched.
std::vector<uint8_t> Filler(size_t count) { return std::vector<uint8_t>(count, 0xCC); }
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<uint8_t> Text(const std::string& text) { return {text.begin(), text.end()}; }

// A NetIOParamType at kPB whose vector at kIov has the given entries.
void PutBlock(emuptr addrP, uint16_t addrLen, const std::vector<std::pair<emuptr, uint16_t>>& entries) {
    // Same 18-byte block layout as in the marshalling tests, with no access rights; each 6-byte
    // vector entry at kIov is a pointer long and a length word.
    EmMemWriteLong(kPB, addrP);
    EmMemWriteWord(kPB + 4, addrLen);
    EmMemWriteLong(kPB + 6, kIov);
    EmMemWriteWord(kPB + 10, uint16_t(entries.size()));
    EmMemWriteLong(kPB + 12, 0);
    EmMemWriteWord(kPB + 16, 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        EmMemWriteLong(kIov + 6 * emuptr(i), entries[i].first);
        EmMemWriteWord(kIov + 6 * emuptr(i) + 4, entries[i].second);
    }
}

struct Case {
    const char* name;
    uint16_t trap;
    std::vector<Arg> args;
    std::function<void()> prepare;  // memory the call reads
    std::string request;            // "" when the host refuses the call
    std::string response;
    uint32_t result;                // D0's low 16 bits, or A0 for the look-ups
    std::optional<uint16_t> err;    // *errP; none for NetLibSettingGet
    std::optional<std::string> lines;
    std::function<void()> check;
};

class NetLibDataCallsTest : public NetLibPatchRig {
protected:
    // For each case: refill the scratch areas with 0xCC, set kLen to 16 and *errP to 0xEEEE so any
    // value the call writes shows, preset two registers to 0x5555, push the arguments and run the
    // trap head. A forwarded call gets a response queued under the request id the proxy just used,
    // and Serve lets it finish; a refused call must send nothing and not suspend.
    void Run(const std::vector<Case>& cases) {
        Open();
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            for (emuptr area : {kBuf, kBuf2, kAddr, kHostBuf, kServBuf}) Put(area, Filler(0x100));
            Put(kHostBuf + 0x100, Filler(0x200));
            EmMemWriteWord(kLen, 16);
            EmMemWriteWord(kErrP, 0xEEEE);
            gSession.GetCPU()->SetRegister(1, 0x5555);
            gSession.GetCPU()->SetRegister(9, 0x5555);
            if (c.prepare) c.prepare();
            Push(c.args);
            const size_t sent = fClient->requests.size();
            testing::internal::CaptureStderr();
            // 1 means the patch took the trap; settings left to the ROM return 0, as checked after
            // SettingsTheProxyAnswers.
            ASSERT_EQ(RunHead(c.trap), 1);
            if (c.request.empty()) {
                EXPECT_FALSE(SuspendManager::IsSuspended());
                EXPECT_EQ(fClient->requests.size(), sent);
            } else {
                const uint32_t id = gNetworkProxy.LastRequestId();
                fClient->responses.push_back(PythonEncode("response", ResponseText(id, c.response)));
                Serve();
                ASSERT_EQ(fClient->requests.size(), sent + 1);
                // Comparing hex strings shows the differing bytes when the request encoding does
                // not match.
                EXPECT_EQ(ToHex(fClient->requests.back()), ToHex(PythonEncode("request", ResponseText(id, c.request))));
            }
            const std::string lines = testing::internal::GetCapturedStderr();
            if (c.lines) {
                EXPECT_EQ(lines, *c.lines);
            }
            // The host and service look-ups (0xA81B, 0xA828) return a pointer in A0; every other
            // call returns its error in the low word of D0.
            const bool lookUp = c.trap == 0xA81B || c.trap == 0xA828;
            EXPECT_EQ(lookUp ? A0() : D0() & 0xFFFF, c.result);
            if (c.err) {
                EXPECT_EQ(EmMemReadWord(kErrP), *c.err);
            }
            if (c.check) c.check();
        }
    }
};

// Send(lib, socket, bufP, bufLen, flags, toAddrP, toLen, timeout, errP).
std::vector<Arg> SendArgs(emuptr bufP, uint16_t bufLen, uint16_t flags, emuptr toAddrP, uint16_t toLen,
                          uint32_t timeout = 0) {
    // Each argument is a byte width and a value, pushed in order; library ref 0 and socket 7,
    // which shows up as handle 7 in the requests.
    return {{2, 0}, {2, 7}, {4, bufP}, {2, bufLen}, {2, flags}, {4, toAddrP}, {2, toLen}, {4, timeout}, {4, kErrP}};
}
// SendPB and ReceivePB(lib, socket, pbP, flags, timeout, errP).
std::vector<Arg> BlockArgs(emuptr pbP, uint16_t flags = 0) {
    return {{2, 0}, {2, 7}, {4, pbP}, {2, flags}, {4, 0}, {4, kErrP}};
}
// Receive(lib, socket, bufP, bufLen, flags, fromAddrP, fromLenP, timeout, errP).
std::vector<Arg> ReceiveArgs(emuptr bufP, uint16_t bufLen, uint16_t flags, emuptr fromAddrP) {
    return {{2, 0}, {2, 7}, {4, bufP}, {2, bufLen}, {2, flags}, {4, fromAddrP}, {4, kLen}, {4, 0}, {4, kErrP}};
}

TEST_F(NetLibDataCallsTest, SendAndReceive) {
    if (!ProxyOracleAvailable()) GTEST_SKIP() << "no Python with google.protobuf";
    const emuptr ramEnd = gRAM.start + gRAM.size;
    auto hello = [] { PutText(kBuf, "hello"); };
    auto inet = [] { Put(kAddr, kInet); };
    const std::string receive7 = "socketReceive { handle: 7 flags: 0 timeout: 0 ";
    uint32_t savedPC = 0, savedSP = 0;
    std::string zeros;
    // 65,535 escaped zero bytes: the text of a send whose only vector entry has no buffer, so that
    // entry is sent as zeros of its length.
    for (int i = 0; i < 0xFFFF; ++i) zeros += "\\000";
    // Flags 8 or 9 are refused here with 0x1211 and a log line; a timeout of 100 is sent as 1000;
    // an address shorter than 8 bytes or a missing buffer or block gives 0x1204 without a request;
    // a proxy err of 4628 becomes 0x1214 in *errP with result 0.
    Run({
        {"send with flags 8", 0xA811, SendArgs(kBuf, 5, 8, 0, 0), hello, "", "", 0xFFFF, 0x1211,
         "ERROR: SocketSend: unsupported flags 0x00000008\n", nullptr},
        {"send of nothing", 0xA811, SendArgs(kBuf, 0, 0, 0, 0), nullptr,
         "socketSend { handle: 7 data: \"\" flags: 0 timeout: 0 }", "socketSend { err: 0 bytesSent: 0 }", 0, 0, "",
         nullptr},
        {"send to an address", 0xA811, SendArgs(kBuf, 5, 2, kAddr, 8, 100), [=] { hello(), inet(); },
         "socketSend { handle: 7 data: \"hello\" flags: 2 address { address: 167772161 port: 80 } timeout: 1000 }",
         "socketSend { err: 0 bytesSent: 5 }", 5, 0, "", nullptr},
        {"send to a short address", 0xA811, SendArgs(kBuf, 5, 0, kAddr, 4), inet, "", "", 0xFFFF, 0x1204, "",
         nullptr},
        {"send from no buffer", 0xA811, SendArgs(0, 5, 0, 0, 0), nullptr, "", "", 0xFFFF, 0x1204, "", nullptr},
        {"send to a reset peer", 0xA811, SendArgs(kBuf, 5, 0, 0, 0), hello,
         "socketSend { handle: 7 data: \"hello\" flags: 0 timeout: 0 }", "socketSend { err: 4628 bytesSent: 0 }", 0,
         0x1214, "SocketSend: failed, err = 4628\n", nullptr},
        {"sendPB of 3 + 5 bytes", 0xA810, BlockArgs(kPB),
         [] {
             // sendPB joins the entries in order, "abc" + "defgh" = "abcdefgh", and returns the 8
             // bytes sent; entries totalling 0xFFFF + 1 = 65,536 bytes are refused with 0x1204,
             // while exactly 65,535 is sent.
             PutText(kBuf, "abc");
             PutText(kBuf2, "defgh");
             PutBlock(0, 0, {{kBuf, 3}, {kBuf2, 5}});
         },
         "socketSend { handle: 7 data: \"abcdefgh\" flags: 0 timeout: 0 }", "socketSend { err: 0 bytesSent: 8 }", 8,
         0, "", nullptr},
        {"sendPB above 65,535 bytes", 0xA810, BlockArgs(kPB), [] { PutBlock(0, 0, {{kBuf, 0xFFFF}, {kBuf2, 1}}); },
         "", "", 0xFFFF, 0x1204, "", nullptr},
        {"sendPB of 65,535 bytes", 0xA810, BlockArgs(kPB), [] { PutBlock(0, 0, {{0, 0xFFFF}}); },
         "socketSend { handle: 7 data: \"" + zeros + "\" flags: 0 timeout: 0 }",
         "socketSend { err: 0 bytesSent: 65535 }", 0xFFFF, 0, "", nullptr},
        {"sendPB of no block", 0xA810, BlockArgs(0), nullptr, "", "", 0xFFFF, 0x1204, "", nullptr},
        {"sendPB to a short address", 0xA810, BlockArgs(kPB), [=] { inet(), PutBlock(kAddr, 4, {{kBuf, 1}}); }, "",
         "", 0xFFFF, 0x1204, "", nullptr},
        {"sendPB with flags 9", 0xA810, BlockArgs(kPB, 9), nullptr, "", "", 0xFFFF, 0x1211,
         "ERROR: SocketSend: unsupported flags 0x00000009\n", nullptr},
        {"receive 12 bytes into 10", 0xA813, ReceiveArgs(kBuf, 10, 0, 0), nullptr,
         receive7 + "maxLength: 10 wantAddress: false }", "socketReceive { err: 0 data: \"0123456789ab\" }", 0xFFFF,
         0x1211, "SocketReceive: message too long: 12 vs. 10\n", [] { EXPECT_EQ(Bytes(kBuf, 12), Filler(12)); }},
        {"receive with the sender's address", 0xA813, ReceiveArgs(kBuf, 16, 1, kAddr), nullptr,
         "socketReceive { handle: 7 flags: 1 timeout: 0 maxLength: 16 wantAddress: true }",
         std::string("socketReceive { err: 0 data: \"abcdef\" ") + kPeerText + " }", 6, 0, "",
         [] {
             // Only the 6 received bytes are written, the 8-byte sender address is stored and kLen
             // becomes 8; by contrast, 12 bytes for a 10-byte buffer are refused whole with
             // 0x1211, leaving the buffer untouched.
             EXPECT_EQ(Bytes(kBuf, 8), Concat(Text("abcdef"), Filler(2)));
             EXPECT_EQ(Bytes(kAddr, 10), Concat(kPeer, Filler(2)));
             EXPECT_EQ(EmMemReadWord(kLen), 8u);
         }},
        {"receive with an address length of 4", 0xA813, ReceiveArgs(kBuf, 16, 0, kAddr),
         [] { EmMemWriteWord(kLen, 4); }, receive7 + "maxLength: 16 wantAddress: true }",
         std::string("socketReceive { err: 0 data: \"abcdef\" ") + kPeerText + " }", 0xFFFF, 0x1204, "",
         [] {
             // With an address length below 8 the request is still sent, but nothing is written
             // and the result is 0x1204; a buffer running past the end of RAM also ends in 0x1204
             // after the request.
             EXPECT_EQ(Bytes(kBuf, 6), Filler(6));
             EXPECT_EQ(EmMemReadWord(kLen), 4u);
         }},
        {"receive past the end of RAM", 0xA813, ReceiveArgs(ramEnd - 4, 16, 0, 0), nullptr,
         receive7 + "maxLength: 16 wantAddress: false }", "socketReceive { err: 0 data: \"ab\" }", 0xFFFF, 0x1204, "",
         nullptr},
        {"receive from a reset peer", 0xA813, ReceiveArgs(kBuf, 16, 0, 0), nullptr,
         receive7 + "maxLength: 16 wantAddress: false }", "socketReceive { err: 4628 data: \"\" }", 0, 0x1214,
         "SocketReceive: failed, err = 4628\n", nullptr},
        {"receive with flags 8", 0xA813, ReceiveArgs(kBuf, 16, 8, 0), nullptr, "", "", 0xFFFF, 0x1211,
         "ERROR: SocketReceive: unsupported flags 0x00000008\n", nullptr},
        {"receivePB of 6 bytes into 4 + 4", 0xA812, BlockArgs(kPB), [] { PutBlock(kAddr, 8, {{kBuf, 4}, {kBuf2, 4}}); },
         receive7 + "maxLength: 8 wantAddress: true }",
         std::string("socketReceive { err: 0 data: \"abcdef\" ") + kPeerText + " }", 6, 0, "",
         [] {
             // maxLength is the sum of the entries, 4 + 4 = 8; "abcdef" fills kBuf with 4 bytes
             // and kBuf2 with 2, and the block's address length word becomes 8. Nine bytes into 8
             // are refused, writing nothing; an entry without a buffer still counts in maxLength,
             // and its 2 bytes are dropped, so kBuf gets "cdef".
             EXPECT_EQ(Bytes(kBuf, 5), Concat(Text("abcd"), Filler(1)));
             EXPECT_EQ(Bytes(kBuf2, 5), Concat(Text("ef"), Filler(3)));
             EXPECT_EQ(Bytes(kAddr, 10), Concat(kPeer, Filler(2)));
             EXPECT_EQ(EmMemReadWord(kPB + 4), 8u);
         }},
        {"receivePB of 9 bytes into 4 + 4", 0xA812, BlockArgs(kPB), [] { PutBlock(0, 0, {{kBuf, 4}, {kBuf2, 4}}); },
         receive7 + "maxLength: 8 wantAddress: false }", "socketReceive { err: 0 data: \"abcdefghi\" }", 0xFFFF,
         0x1211, "SocketReceivePB: message too long: 9 vs. 8\n",
         [] { EXPECT_EQ(Bytes(kBuf, 4), Filler(4)); }},
        {"receivePB skipping an entry without a buffer", 0xA812, BlockArgs(kPB),
         [] { PutBlock(0, 0, {{0, 2}, {kBuf, 4}}); }, receive7 + "maxLength: 6 wantAddress: false }",
         "socketReceive { err: 0 data: \"abcdef\" }", 6, 0, "",
         [] { EXPECT_EQ(Bytes(kBuf, 5), Concat(Text("cdef"), Filler(1))); }},
        {"dmReceive into a protected record", 0xA814,
         {{2, 0}, {2, 7}, {4, kRecord}, {4, 0x10}, {2, 8}, {2, 0}, {4, 0}, {4, 0}, {4, 0}, {4, kErrP}},
         [&] {
             // The record is write-protected and the data goes at offset 0x10; the call must still
             // write it without a bus error and with protection still on. Six bytes into 4 give
             // 0x1211, and flags 8 are refused locally.
             Put(kRecord, Filler(0x20));
             gStorageWriteProtect = true;
             savedPC = gSession.GetCPU()->GetPC();
             savedSP = kStack;
         },
         receive7 + "maxLength: 8 wantAddress: false }", "socketReceive { err: 0 data: \"record\" }", 6, 0, "",
         [&] {
             EXPECT_TRUE(gStorageWriteProtect);
             gStorageWriteProtect = false;
             // No bus error was taken: the processor stands where it stood.
             EXPECT_EQ(gSession.GetCPU()->GetPC(), savedPC);
             EXPECT_EQ(gSession.GetCPU()->GetSP(), savedSP);
             EXPECT_EQ(Bytes(kRecord + 0x10, 7), Concat(Text("record"), Filler(1)));
         }},
        {"dmReceive of 6 bytes into 4", 0xA814,
         {{2, 0}, {2, 7}, {4, kRecord}, {4, 0}, {2, 4}, {2, 0}, {4, 0}, {4, 0}, {4, 0}, {4, kErrP}}, nullptr,
         receive7 + "maxLength: 4 wantAddress: false }", "socketReceive { err: 0 data: \"record\" }", 0xFFFF, 0x1211,
         "SocketDmReceive: message too long: 6 vs. 4\n", nullptr},
        {"dmReceive with flags 8", 0xA814,
         {{2, 0}, {2, 7}, {4, kRecord}, {4, 0}, {2, 4}, {2, 8}, {4, 0}, {4, 0}, {4, 0}, {4, kErrP}}, nullptr, "", "",
         0xFFFF, 0x1211, "ERROR: SocketDmReceive: unsupported flags 0x00000008\n", nullptr},
    });
}

TEST_F(NetLibDataCallsTest, LookUps) {
    if (!ProxyOracleAvailable()) GTEST_SKIP() << "no Python with google.protobuf";
    const std::string name255(255, 'a');
    // Arguments: library, name pointer, result buffer, a long of 5 that the request does not
    // carry, and errP.
    auto hostArgs = [](emuptr bufP) { return std::vector<Arg>{{2, 0}, {4, kName}, {4, bufP}, {4, 5}, {4, kErrP}}; };
    auto servArgs = [] {
        return std::vector<Arg>{{2, 0}, {4, kName}, {4, kName + 0x20}, {4, kServBuf}, {4, 0}, {4, kErrP}};
    };
    // A 256-character name or a null name is refused with 0x1204 and A0 of 0. A null buffer still
    // sends the request but returns 0 and writes nothing. Four addresses give 0x1211, since the
    // address list below has room for only three and its null, and the log is not compared.
    Run({
        {"host name of 255 characters", 0xA81B, hostArgs(kHostBuf), [&] { PutText(kName, name255); },
         "getHostByName { name: \"" + name255 + "\" }",
         "getHostByName { name: \"host.example\" alias: \"mail\" addresses: [167772161, 167772162, 2130706433] err: 0 }",
         kHostBuf, 0, "",
         [] {
             // Host layout at b: +0 points to the name at b+16 (256 bytes to b+272); +4 to the
             // alias pointer list at b+272, null-terminated, with alias text from b+280; +8 type 2
             // and +10 length 4; +12 to the address pointer list at b+536 (four slots to b+552);
             // the addresses, in network order, follow at b+552.
             const emuptr b = kHostBuf;
             EXPECT_EQ(EmMemReadLong(b), b + 16);
             EXPECT_EQ(Bytes(b + 16, 14), Concat(Text("host.example"), {0, 0xCC}));
             EXPECT_EQ(EmMemReadLong(b + 4), b + 272);
             EXPECT_EQ(EmMemReadLong(b + 272), b + 280);
             EXPECT_EQ(EmMemReadLong(b + 276), 0u);
             EXPECT_EQ(Bytes(b + 280, 6), Concat(Text("mail"), {0, 0xCC}));
             EXPECT_EQ(EmMemReadWord(b + 8), 2u);
             EXPECT_EQ(EmMemReadWord(b + 10), 4u);
             EXPECT_EQ(EmMemReadLong(b + 12), b + 536);
             for (emuptr i = 0; i < 3; ++i) EXPECT_EQ(EmMemReadLong(b + 536 + 4 * i), b + 552 + 4 * i);
             EXPECT_EQ(EmMemReadLong(b + 548), 0u);
             EXPECT_EQ(Bytes(b + 552, 16), Concat({10, 0, 0, 1, 10, 0, 0, 2, 127, 0, 0, 1}, Filler(4)));
         }},
        {"host name of 256 characters", 0xA81B, hostArgs(kHostBuf), [&] { PutText(kName, name255 + "a"); }, "", "",
         0, 0x1204, "", nullptr},
        {"host without a name", 0xA81B, {{2, 0}, {4, 0}, {4, kHostBuf}, {4, 5}, {4, kErrP}}, nullptr, "", "", 0,
         0x1204, "", nullptr},
        {"host without an alias, into no buffer", 0xA81B, hostArgs(0), [] { PutText(kName, "localhost"); },
         "getHostByName { name: \"localhost\" }",
         "getHostByName { name: \"localhost\" addresses: [2130706433] err: 0 }", 0, 0, "",
         [] { EXPECT_EQ(Bytes(kHostBuf, 4), Filler(4)); }},
        {"host with four addresses", 0xA81B, hostArgs(kHostBuf), [] { PutText(kName, "many"); },
         "getHostByName { name: \"many\" }", "getHostByName { name: \"many\" addresses: [1, 2, 3, 4] err: 0 }", 0,
         0x1211, std::nullopt, [] { EXPECT_EQ(Bytes(kHostBuf, 4), Filler(4)); }},
        {"smtp over tcp", 0xA828, servArgs(),
         [] {
             PutText(kName, "smtp");
             PutText(kName + 0x20, "tcp");
         },
         "getServByName { servName: \"smtp\" protoName: \"tcp\" }", "getServByName { port: 25 err: 0 }", kServBuf, 0,
         "",
         [] {
             // Service layout at b: +0 points to the name at b+14, +4 to an empty alias list at
             // b+30, +8 holds port 25 and +10 points to the protocol name at b+53.
             const emuptr b = kServBuf;
             EXPECT_EQ(EmMemReadLong(b), b + 14);
             EXPECT_EQ(Bytes(b + 14, 5), Concat(Text("smtp"), {0}));
             EXPECT_EQ(EmMemReadLong(b + 4), b + 30);
             EXPECT_EQ(EmMemReadLong(b + 30), 0u);
             EXPECT_EQ(EmMemReadWord(b + 8), 25u);
             EXPECT_EQ(EmMemReadLong(b + 10), b + 53);
             EXPECT_EQ(Bytes(b + 53, 5), Concat(Text("tcp"), {0, 0xCC}));
         }},
        {"service name of 15 characters", 0xA828, servArgs(),
         [] {
             // A 15-character service name, or the 4-character protocol name below, is refused
             // locally with 0x1204 and A0 of 0.
             PutText(kName, "abcdefghijklmno");
             PutText(kName + 0x20, "tcp");
         },
         "", "", 0, 0x1204, "", nullptr},
        {"protocol name of 4 characters", 0xA828, servArgs(),
         [] {
             PutText(kName, "smtp");
             PutText(kName + 0x20, "sctp");
         },
         "", "", 0, 0x1204, "", nullptr},
    });
}

TEST_F(NetLibDataCallsTest, SettingsTheProxyAnswers) {
    if (!ProxyOracleAvailable()) GTEST_SKIP() << "no Python with google.protobuf";
    // Arguments: library, setting number, value buffer and length word pointer; this call has no
    // errP, so err stays unset in the cases.
    auto args = [](uint16_t setting) {
        return std::vector<Arg>{{2, 0}, {2, setting}, {4, kBuf}, {4, kLen}};
    };
    auto length = [](uint16_t value) { return [value] { EmMemWriteWord(kLen, value); }; };
    // Text needs room for its NUL: "palmhost" into 8 bytes gives 0x120D, writes nothing and sets
    // the length to 8, while 9 bytes take the text with its NUL and the length still reads 8. Too
    // small a space gives 0x120D; a response without a value gives 0x1211; proxy err 4634 is
    // returned as 0x121A and logged.
    Run({
        {"host name into 8 bytes", 0xA81C, args(6), length(8), "settingGet { setting: 6 }",
         "settingGet { text: \"palmhost\" err: 0 }", 0x120D, std::nullopt, "",
         [] {
             EXPECT_EQ(Bytes(kBuf, 9), Filler(9));
             EXPECT_EQ(EmMemReadWord(kLen), 8u);
         }},
        {"host name into 9 bytes", 0xA81C, args(6), length(9), "settingGet { setting: 6 }",
         "settingGet { text: \"palmhost\" err: 0 }", 0, std::nullopt, "",
         [] {
             EXPECT_EQ(Bytes(kBuf, 10), Concat(Text("palmhost"), {0, 0xCC}));
             EXPECT_EQ(EmMemReadWord(kLen), 8u);
         }},
        {"name server as 32 bits", 0xA81C, args(1), length(4), "settingGet { setting: 1 }",
         "settingGet { value32: 167772161 err: 0 }", 0, std::nullopt, "",
         [] {
             // A 32-bit value is written big-endian, here 167772161 as 10.0.0.1.
             EXPECT_EQ(Bytes(kBuf, 5), std::vector<uint8_t>({10, 0, 0, 1, 0xCC}));
             EXPECT_EQ(EmMemReadWord(kLen), 4u);
         }},
        {"32 bits into 3 bytes", 0xA81C, args(2), length(3), "settingGet { setting: 2 }",
         "settingGet { value32: 1 err: 0 }", 0x120D, std::nullopt, "", nullptr},
        {"one byte", 0xA81C, args(0x1005), length(16), "settingGet { setting: 4101 }",
         "settingGet { value8: 513 err: 0 }", 0, std::nullopt, "",
         [] {
             // value8 keeps only the low byte: 513 = 0x201 is written as 1.
             EXPECT_EQ(Bytes(kBuf, 2), std::vector<uint8_t>({1, 0xCC}));
             EXPECT_EQ(EmMemReadWord(kLen), 1u);
         }},
        {"one byte into none", 0xA81C, args(0x1004), length(0), "settingGet { setting: 4100 }",
         "settingGet { value8: 1 err: 0 }", 0x120D, std::nullopt, "", nullptr},
        {"no value", 0xA81C, args(6), length(16), "settingGet { setting: 6 }", "settingGet { err: 0 }", 0x1211,
         std::nullopt, "", nullptr},
        {"a proxy error", 0xA81C, args(1), length(16), "settingGet { setting: 1 }", "settingGet { err: 4634 }",
         0x121A, std::nullopt, "SettingGet: failed, err = 4634\n", nullptr},
    });
    // Every other setting stays with the ROM, also with redirection.
    for (uint16_t setting : {0, 3, 4, 5, 7, 0x1003, 0x1006}) {
        Push(args(setting));
        EXPECT_EQ(RunHead(0xA81C), 0) << setting;
        EXPECT_FALSE(SuspendManager::IsSuspended());
    }
}

TEST_F(NetLibDataCallsTest, SocketOptions) {
    if (!ProxyOracleAvailable()) GTEST_SKIP() << "no Python with google.protobuf";
    // OptionSet(lib, socket, level, option, optValueP, optValueLen, timeout, errP).
    auto set = [](uint16_t level, uint16_t option, uint16_t length) {
        return std::vector<Arg>{{2, 0}, {2, 7}, {2, level}, {2, option}, {4, kBuf}, {2, length}, {4, 0}, {4, kErrP}};
    };
    // OptionGet(lib, socket, level, option, optValueP, optValueLenP, timeout, errP).
    auto get = [](uint16_t level, uint16_t option) {
        return std::vector<Arg>{{2, 0}, {2, 7}, {2, level}, {2, option}, {4, kBuf}, {4, kLen}, {4, 0}, {4, kErrP}};
    };
    // Both helpers return a prepare step that captures its argument by value.
    auto value = [](std::vector<uint8_t> bytes) { return [bytes] { Put(kBuf, bytes); }; };
    auto length = [](uint16_t n) { return [n] { EmMemWriteWord(kLen, n); }; };
    auto setRequest = [](const std::string& fields, const std::string& value) {
        return "socketOptionSet { handle: 7 " + fields + " timeout: 0 " + value + " }";
    };
    const std::string ok = "socketOptionSet { err: 0 }";
    // 0xFFFF/0x2001 is answered here with 0 and no request, and 0x2002 is refused with 0x120E. A
    // boolean becomes 0 or 1 from any word or long (long 5 gives 1). Linger {0,1,0,30} packs to 1
    // × 65536 + 30 = 1966081. Option bytes above 40 are refused, as is any length outside a
    // class's sizes or a null value pointer. A word integer reads unsigned (0x8000 gives 32768)
    // and a long reads signed (0xFFFFFFFE gives -2).
    Run({
        {"non-blocking, answered here", 0xA809, set(0xFFFF, 0x2001, 1), value({1}), "", "", 0, 0, "", nullptr},
        {"asynchronous I/O", 0xA809, set(0xFFFF, 0x2002, 1), value({1}), "", "", 0xFFFF, 0x120E, "", nullptr},
        {"TCP no-delay from a long 5", 0xA809, set(6, 1, 4), value({0, 0, 0, 5}),
         setRequest("level: 6 option: 1", "intValue: 1"), ok, 0, 0, "", nullptr},
        {"boolean from a zero word", 0xA809, set(0xFFFF, 0x0008, 2), value({0, 0}),
         setRequest("level: 65535 option: 8", "intValue: 0"), ok, 0, 0, "", nullptr},
        {"boolean of 3 bytes", 0xA809, set(0xFFFF, 0x0008, 3), nullptr, "", "", 0xFFFF, 0x1204, "", nullptr},
        {"linger on for 30 s", 0xA809, set(0xFFFF, 0x0080, 4), value({0, 1, 0, 30}),
         setRequest("level: 65535 option: 128", "intValue: 1966081"), ok, 0, 0, "", nullptr},
        {"linger of 2 bytes", 0xA809, set(0xFFFF, 0x0080, 2), nullptr, "", "", 0xFFFF, 0x1204, "", nullptr},
        {"IP option bytes", 0xA809, set(0, 5, 3), value({1, 2, 0xFF}),
         setRequest("level: 0 option: 5", "bytesValue: \"\\001\\002\\377\""), ok, 0, 0, "", nullptr},
        {"IP option of 41 bytes", 0xA809, set(0, 5, 41), nullptr, "", "", 0xFFFF, 0x1204, "", nullptr},
        {"integer word", 0xA809, set(0xFFFF, 0x1001, 2), value({0x80, 0}),
         setRequest("level: 65535 option: 4097", "intValue: 32768"), ok, 0, 0, "", nullptr},
        {"integer at another level's linger number", 0xA809, set(7, 0x0080, 4), value({0xFF, 0xFF, 0xFF, 0xFE}),
         setRequest("level: 7 option: 128", "intValue: -2"), ok, 0, 0, "", nullptr},
        {"integer of 3 bytes", 0xA809, set(6, 2, 3), nullptr, "", "", 0xFFFF, 0x1204, "", nullptr},
        {"option value without a pointer", 0xA809,
         {{2, 0}, {2, 7}, {2, 6}, {2, 2}, {4, 0}, {2, 4}, {4, 0}, {4, kErrP}}, nullptr, "", "", 0xFFFF, 0x1204, "",
         nullptr},
        {"boolean into one byte", 0xA80A, get(0xFFFF, 0x0008), length(1),
         "socketOptionGet { handle: 7 level: 65535 option: 8 timeout: 0 }", "socketOptionGet { err: 0 intValue: 5 }",
         0, 0, "",
         [] {
             // A boolean read back is written as 1 for any nonzero intValue, and the length word
             // becomes the size written.
             EXPECT_EQ(Bytes(kBuf, 2), std::vector<uint8_t>({1, 0xCC}));
             EXPECT_EQ(EmMemReadWord(kLen), 1u);
         }},
        {"integer into a word", 0xA80A, get(6, 2), length(2), "socketOptionGet { handle: 7 level: 6 option: 2 timeout: 0 }",
         "socketOptionGet { err: 0 intValue: 65538 }", 0, 0, "",
         [] { EXPECT_EQ(Bytes(kBuf, 3), std::vector<uint8_t>({0, 2, 0xCC})); }},
        {"linger back", 0xA80A, get(0xFFFF, 0x0080), length(4),
         "socketOptionGet { handle: 7 level: 65535 option: 128 timeout: 0 }",
         "socketOptionGet { err: 0 intValue: 1966081 }", 0, 0, "",
         [] {
             // Linger unpacks 1966081 back into the on word 1 and the time 30.
             EXPECT_EQ(Bytes(kBuf, 5), std::vector<uint8_t>({0, 1, 0, 30, 0xCC}));
             EXPECT_EQ(EmMemReadWord(kLen), 4u);
         }},
        {"IP option bytes back", 0xA80A, get(0, 5), length(8), "socketOptionGet { handle: 7 level: 0 option: 5 timeout: 0 }",
         "socketOptionGet { err: 0 bytesValue: \"abc\" }", 0, 0, "",
         [] {
             // Bytes replies set the length to their size, 3. Too short a buffer gives 0x1204 with
             // nothing written, a bytes reply to an integer option gives 0x1211, and reading
             // non-blocking back gives 0x120E.
             EXPECT_EQ(Bytes(kBuf, 4), Concat(Text("abc"), Filler(1)));
             EXPECT_EQ(EmMemReadWord(kLen), 3u);
         }},
        {"IP option bytes into 2", 0xA80A, get(0, 5), length(2), "socketOptionGet { handle: 7 level: 0 option: 5 timeout: 0 }",
         "socketOptionGet { err: 0 bytesValue: \"abc\" }", 0xFFFF, 0x1204, "",
         [] { EXPECT_EQ(Bytes(kBuf, 3), Filler(3)); }},
        {"an integer in bytes", 0xA80A, get(6, 2), length(4), "socketOptionGet { handle: 7 level: 6 option: 2 timeout: 0 }",
         "socketOptionGet { err: 0 bytesValue: \"abcd\" }", 0xFFFF, 0x1211, "", nullptr},
        {"non-blocking read back", 0xA80A, get(0xFFFF, 0x2001), nullptr, "", "", 0xFFFF, 0x120E, "", nullptr},
    });
}

TEST_F(NetLibDataCallsTest, SelectClipsTheWidthAndCountsTheReadyBits) {
    if (!ProxyOracleAvailable()) GTEST_SKIP() << "no Python with google.protobuf";
    // A width of 40 is sent as 32 and a timeout of 2 as 20. The result counts set bits in all
    // three returned sets, even past the width and for null pointers: 6 + 2 = 3 bits, and 6 + 2 +
    // 16 = 4 bits.
    Run({
        {"width 40", 0xA815, {{2, 0}, {2, 40}, {4, kBuf}, {4, kBuf + 4}, {4, 0}, {4, 2}, {4, kErrP}},
         [] {
             // readFDs 0x86 sets bits 1, 2 and 7; writeFDs 6 sets bits 1 and 2; exceptFDs has no
             // pointer.
             EmMemWriteLong(kBuf, 0x86);
             EmMemWriteLong(kBuf + 4, 0x6);
         },
         "select { width: 32 readFDs: 134 writeFDs: 6 exceptFDs: 0 timeout: 20 }",
         "select { readFDs: 6 writeFDs: 2 exceptFDs: 0 err: 0 }", 3, 0, "",
         [] {
             // The returned sets are written through the given pointers only; null set pointers
             // are left alone.
             EXPECT_EQ(EmMemReadLong(kBuf), 6u);
             EXPECT_EQ(EmMemReadLong(kBuf + 4), 2u);
         }},
        {"width 3, every set counted", 0xA815, {{2, 0}, {2, 3}, {4, kBuf}, {4, 0}, {4, 0}, {4, 0}, {4, kErrP}},
         [] { EmMemWriteLong(kBuf, 0x6); }, "select { width: 3 readFDs: 6 writeFDs: 0 exceptFDs: 0 timeout: 0 }",
         "select { readFDs: 6 writeFDs: 2 exceptFDs: 16 err: 0 }", 4, 0, "",
         [] { EXPECT_EQ(EmMemReadLong(kBuf), 6u); }},
    });
}

}  // namespace
