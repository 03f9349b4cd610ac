// The stub over a real loopback connection, driven from the test's own thread: the test
// writes raw bytes as a client would, polls the stub and reads what it answered. The target
// runs 68000 code from RAM on the real core, so breakpoints, steps and watchpoints stop it
// the way they stop quarvel.
#include "native/GdbStub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "StubTarget.h"
#include "emulator/Debugger.h"
#include "emulator/hardware/EmMemory.h"
#include "m68k/M68kState.h"

namespace {

// Address the target is halted at once the client has attached, so code written here runs from the
// first continue.
constexpr uint32_t kCode = 0x1000;

// Each test starts with a stub listening on a kernel-chosen port, one client socket connected to
// it, and the target already halted by the attach; the test thread does all the polling and
// running itself.
class GdbStubTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Listen must come first because Connect reads BoundPort, and a request for port 0 leaves
        // the kernel to choose, hence the nonzero check.
        ASSERT_TRUE(fStub.Listen());
        ASSERT_NE(fStub.BoundPort(), 0);
        Connect();
        ASSERT_TRUE(fStub.IsConnected());
        // Attaching alone stops the target; no packet has been sent yet.
        ASSERT_EQ(fStub.GetRunState(), GdbStub::kHalted);
    }
    void TearDown() override {
        // A test that closes the client itself sets fClient to -1 so it is not closed twice.
        if (fClient >= 0) close(fClient);
    }

    // The loopback connect completes through the listen backlog, but the stub only notices the
    // client when polled, so it is polled up to 100 times of 10 ms; a failed ASSERT here returns
    // only from this helper, which is why SetUp checks IsConnected again.
    void Connect() {
        fClient = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(fClient, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(fStub.BoundPort());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fClient, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        for (int i = 0; i < 100 && !fStub.IsConnected(); ++i) fStub.Poll(10);
    }

    void SendRaw(std::string_view bytes) {
        // MSG_NOSIGNAL turns a send to a socket the stub has closed into a failed call instead of
        // a SIGPIPE that would end the test process.
        ASSERT_EQ(send(fClient, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size()));
    }
    void Send(std::string_view payload) { SendRaw(GdbFramePacket(payload, false)); }

    // Takes what the stub has sent so far without waiting.
    void Drain() {
        char buffer[4096];
        // poll with a zero timeout never blocks, so this returns as soon as the socket has nothing
        // more to read.
        for (;;) {
            pollfd entry{fClient, POLLIN, 0};
            if (poll(&entry, 1, 0) <= 0) return;
            ssize_t n = recv(fClient, buffer, sizeof buffer, 0);
            // A recv of 0 is the stub's orderly close, and a negative one is a failure; both are
            // recorded in fClosed.
            if (n <= 0) {
                fClosed = true;
                return;
            }
            fInbox.append(buffer, size_t(n));
        }
    }

    // Extracts the next whole packet from the inbox; its leading "+" acknowledgements are
    // counted in fAcks.
    bool TakePacket(std::string& payload) {
        // Bytes before the '$' are skipped and only '+' among them is counted, e.g. "+$S05#b8"
        // adds one ack, yields "S05" and empties the inbox. The checksum is not verified.
        size_t start = fInbox.find('$');
        if (start == std::string::npos) return false;
        size_t hash = fInbox.find('#', start);
        // A frame whose '#' or two checksum characters have not arrived yet stays in the inbox for
        // a later Drain.
        if (hash == std::string::npos || hash + 3 > fInbox.size()) return false;
        for (size_t i = 0; i < start; ++i) fAcks += fInbox[i] == '+';
        payload = fInbox.substr(start + 1, hash - start - 1);
        fInbox.erase(0, hash + 3);
        return true;
    }

    // Polls the stub, running the target while it runs, until it answers a packet.
    std::string Reply() {
        std::string payload;
        // Nothing else runs the CPU, so while the stub reports running and the debugger has not
        // stopped, each round executes 200 cycles before polling; up to 2000 rounds with a 1 ms
        // poll each.
        for (int i = 0; i < 2000; ++i) {
            if (fStub.IsConnected() && fStub.GetRunState() == GdbStub::kRunning && !gDebugger.IsStopped())
                fTarget.Run(200);
            fStub.Poll(1);
            Drain();
            if (TakePacket(payload)) return payload;
            if (fClosed) break;
        }
        ADD_FAILURE() << "no reply";
        // An empty payload is a real answer here (unsupported packets get one), so a missing reply
        // returns a text no test expects.
        return "<none>";
    }
    std::string Exchange(std::string_view payload) {
        Send(payload);
        return Reply();
    }

    // Polls until the stub has closed the connection.
    bool ClosedByStub() {
        // Up to 200 rounds of a 1 ms poll followed by a read, which is how fClosed gets set.
        for (int i = 0; i < 200 && !fClosed; ++i) {
            fStub.Poll(1);
            Drain();
        }
        return fClosed;
    }

    // Words go to consecutive even addresses through the host write path, not through the emulated
    // CPU.
    static void Program(uint32_t address, std::initializer_list<uint16_t> words) {
        for (uint16_t word : words) {
            EmMemHostWriteWord(address, word);
            address += 2;
        }
    }

    StubTarget fTarget;
    GdbStub fStub{0, gDebugger};
    int fClient = -1;
    // Bytes received from the stub that TakePacket has not consumed yet.
    std::string fInbox;
    // Number of '+' acknowledgements that preceded the packets taken so far.
    int fAcks = 0;
    bool fClosed = false;
};

TEST_F(GdbStubTest, AttachHaltsTheTargetWithAnInterrupt) {
    EXPECT_TRUE(gDebugger.fActive);
    EXPECT_EQ(gDebugger.fBreakReason, uint32_t(kBreakInterrupt));
    EXPECT_EQ(gDebugger.fLastStopPC, kCode);
    EXPECT_EQ(gDebugger.fRomStart, StubTarget::kRomBase);
    EXPECT_EQ(gDebugger.fRomSize, StubTarget::kRomWindow);
    Drain();
    EXPECT_TRUE(fInbox.empty()) << "the client asks first";
    // S02 is a stop by signal 2, the interrupt that the attach produced; the single ack is the
    // stub acknowledging the "?" packet.
    EXPECT_EQ(Exchange("?"), "S02");
    EXPECT_EQ(fAcks, 1);
}

TEST_F(GdbStubTest, QueriesAndUnknownPackets) {
    // A negative relocation is printed as 64-bit two's complement, so -16 becomes sixteen digits
    // ending in f0, while 0x1234 below has no padding.
    fStub.SetRelocation(-16);
    struct Case {
        const char* packet;
        const char* reply;
    };
    // An empty reply is the protocol's answer for something unsupported. 3e8 is 1000, the largest
    // packet the stub accepts.
    const Case cases[] = {
        {"qSupported:multiprocess+;swbreak+;hwbreak+;qRelocInsn+", "PacketSize=3e8"},
        {"qAttached:1", "1"},
        {"qSymbol::", "OK"},
        {"qTStatus", ""},
        {"qfThreadInfo", ""},
        {"qC", ""},
        {"qL1160000000000000000", ""},
        {"vMustReplyEmpty", ""},
        {"vCont?", ""},
        {"Hg0", "OK"},
        {"Hc-1", "OK"},
        {"qOffsets", "Text=fffffffffffffff0;Data=fffffffffffffff0;Bss=fffffffffffffff0"},
    };
    for (const Case& c : cases) EXPECT_EQ(Exchange(c.packet), c.reply) << c.packet;
    fStub.SetRelocation(0x1234);
    EXPECT_EQ(Exchange("qOffsets"), "Text=1234;Data=1234;Bss=1234");

    testing::internal::CaptureStderr();
    // An unhandled packet is logged and answered empty without dropping the client.
    EXPECT_EQ(Exchange("QStartNoAckMode"), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unhandled packet <<QStartNoAckMode>>\n");
    EXPECT_TRUE(fStub.IsConnected());
}

TEST_F(GdbStubTest, RegistersReadAndWrite) {
    // i % 15 gives register 15 (A7) the value 15; register 9 (A1) gets 0x99999999 + 9 =
    // 0x999999a2, as read back below.
    for (int i = 0; i < 16; ++i) regs.reg[i] = 0x11111111u * uint32_t(i % 15) + uint32_t(i);
    regs.pc = 0x10C08210;
    std::string expected;
    const DebuggerRegisters& snapshot = gDebugger.CopyRegisters();
    // The snapshot supplies 18 registers (D0–D7, A0–A7, SR, PC) of 8 digits each; the 216 zeros
    // are 8 floating-point registers of 24 digits plus 3 control registers of 8.
    for (int i = 0; i < 18; ++i) GdbAppendHex(expected, snapshot.Get(i), 8);
    EXPECT_EQ(Exchange("g"), expected + std::string(216, '0'));

    EXPECT_EQ(Exchange("p0"), "00000000");
    EXPECT_EQ(Exchange("p9"), "999999a2");  // A1
    // Register 0x11 (17) is the PC, and 0x12 through 0x19 are the eight 12-byte floating-point
    // registers.
    EXPECT_EQ(Exchange("p11"), "10c08210");
    EXPECT_EQ(Exchange("p12"), std::string(24, '0'));  // fp0
    EXPECT_EQ(Exchange("p19"), std::string(24, '0'));  // fp7
    EXPECT_EQ(Exchange("p1a"), "00000000");            // fpcontrol
    EXPECT_EQ(Exchange("p1c"), "00000000");            // fpiaddr
    // Number 0x1d (29) is past the last register, so the reply is empty.
    EXPECT_EQ(Exchange("p1d"), "");

    EXPECT_EQ(Exchange("P3=cafef00d"), "OK");
    EXPECT_EQ(regs.reg[3], 0xCAFEF00Du);
    EXPECT_EQ(Exchange("PF=00007ff0"), "OK");
    EXPECT_EQ(regs.reg[15], 0x7FF0u);
    // 0x2705 sets bit 13, SR bits 8–10 and bits 2 and 0, so the write must reach the separate flag
    // variables checked below.
    EXPECT_EQ(Exchange("P10=00002705"), "OK");  // S, mask 7, Z and C
    EXPECT_EQ(Exchange("p10"), "00002705");
    EXPECT_NE(flagZ, 0u);
    EXPECT_NE(flagC, 0u);
    EXPECT_EQ(flagN, 0u);
    EXPECT_EQ(Exchange("P11=00002000"), "OK");
    EXPECT_EQ(regs.pc, 0x2000u);
    // The "P3" with no value and the nonhexadecimal "px" are malformed; they are answered empty
    // and leave D3 as it was.
    EXPECT_EQ(Exchange("P40=1"), "OK");  // no such register: nothing changes

    testing::internal::CaptureStderr();
    EXPECT_EQ(Exchange("P3"), "");
    EXPECT_EQ(Exchange("px"), "");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(regs.reg[3], 0xCAFEF00Du);
}

TEST_F(GdbStubTest, MemoryReadAndWrite) {
    // Trace of the writes that follow: 01 02 03 04 05 fe, then ab cd at 0x2002 in mixed-case hex,
    // then 00 11 22 33 at 0x2003. The result is 01 02 ab 00 11 22 33 followed by the untouched
    // byte at 0x2007.
    EXPECT_EQ(Exchange("M2000,6:0102030405fe"), "OK");
    EXPECT_EQ(Exchange("m2000,6"), "0102030405fe");
    EXPECT_EQ(Exchange("m2001,2"), "0203");
    EXPECT_EQ(Exchange("m2000,4"), "01020304");
    EXPECT_EQ(Exchange("M2002,2:AbCd"), "OK");
    EXPECT_EQ(Exchange("M2003,4:00112233"), "OK");
    EXPECT_EQ(Exchange("m2000,8"), "0102ab0011223300");
    EXPECT_EQ(Exchange("m2000,0"), "");
    // An address beyond 32 bits is refused, not cut to the address it would wrap to.
    EXPECT_EQ(Exchange("m100002000,2"), "E01");
    EXPECT_EQ(Exchange("M100002000,2:ffff"), "E01");
    EXPECT_EQ(Exchange("m2000,2"), "0102");

    std::string pattern;
    // 500 bytes is 0x1f4, the longest read accepted; its 1000-digit reply equals the 0x3e8 packet
    // size, and one more byte is refused below.
    for (int i = 0; i < 500; ++i) GdbAppendHex(pattern, uint64_t(i * 7), 2);
    EXPECT_EQ(Exchange("M3000,1f4:" + pattern), "OK");
    EXPECT_EQ(Exchange("m3000,1f4"), pattern);

    testing::internal::CaptureStderr();
    EXPECT_EQ(Exchange("m3000,1f5"), "");
    // A length too large for 64 bits is reported as 18446744073709551615, the largest 64-bit
    // value.
    EXPECT_EQ(Exchange("m3000,ffffffffffffffffffff"), "");
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("gdb stub: requested read size too large: 501\n"), std::string::npos);
    EXPECT_NE(messages.find("gdb stub: requested read size too large: 18446744073709551615\n"),
              std::string::npos);

    testing::internal::CaptureStderr();
    const char* malformed[] = {
        "M2000,4:0102",                     // too few digits
        "M2000,2:010203",                   // too many
        "M2000,2:01z2",                     // not hexadecimal
        "M2000,2:0102x",
        "M2000,8000000000000001:00",        // 2 x len overflows 64 bits
        "M2000,2",
        "M,2:0102",
        "m2000",
        "m,4",
    };
    for (const char* packet : malformed) EXPECT_EQ(Exchange(packet), "") << packet;
    testing::internal::GetCapturedStderr();
    // None of the malformed writes changed memory.
    EXPECT_EQ(Exchange("m2000,4"), "0102ab00");
    EXPECT_TRUE(fStub.IsConnected());
}

TEST_F(GdbStubTest, ReadsOfUnmappedMemoryDoNotFaultTheGuest) {
    // 0xF00000 lies outside the target's 1 MiB of RAM. The unchanged SP and PC show that no
    // exception frame was pushed and no handler was entered for the access.
    const uint32_t sp = regs.reg[15];
    const uint32_t pc = regs.pc;
    EXPECT_EQ(Exchange("m00f00000,4"), "ffffffff");
    EXPECT_EQ(Exchange("M00f00000,3:010203"), "OK");
    EXPECT_EQ(regs.reg[15], sp);
    EXPECT_EQ(regs.pc, pc);
}

TEST_F(GdbStubTest, BreakpointStepAndContinue) {
    Program(kCode, {0x4E71, 0x4E71, 0x4E71, 0x4E71, 0x60F8});  // nop x4; bra.s to the start
    // The breakpoint is on the third nop.
    EXPECT_EQ(Exchange("Z0,1004,2"), "OK");
    Send("c");
    EXPECT_EQ(Reply(), "S05");
    EXPECT_EQ(regs.pc, 0x1004u);
    EXPECT_EQ(gDebugger.fBreakReason, uint32_t(kBreakBreakpoint));

    // After stopping on a breakpoint, a step must execute the instruction under it instead of
    // reporting the same breakpoint again.
    Send("s");
    EXPECT_EQ(Reply(), "S05");
    EXPECT_EQ(regs.pc, 0x1006u) << "a step from a breakpoint moves on";
    EXPECT_EQ(gDebugger.fBreakReason, uint32_t(kBreakStep));

    Send("c");
    EXPECT_EQ(Reply(), "S05");
    EXPECT_EQ(regs.pc, 0x1004u) << "around the loop to the breakpoint again";

    EXPECT_EQ(Exchange("z0,1004,2"), "OK");
    EXPECT_TRUE(gDebugger.fBreakpoints.Empty());
    Send("c");
    // With no breakpoint left the loop never stops; 20 rounds of 200 cycles only produce the '+'
    // for the continue.
    for (int i = 0; i < 20; ++i) {
        fTarget.Run(200);
        fStub.Poll(0);
    }
    Drain();
    EXPECT_EQ(fInbox, "+") << "the continue is acknowledged, the stop reply is still due";
    EXPECT_FALSE(gDebugger.IsStopped());

    // A lone 0x03 byte outside any frame is the client's interrupt request while the target runs.
    SendRaw("\x03");
    EXPECT_EQ(Reply(), "S02");
    EXPECT_EQ(gDebugger.fLastStopPC, regs.pc);
}

// Each code sequence is a 4-byte move followed by a bra.s back to 0x4000. The stop comes after the
// move, so the PC is 0x4004, and the reported address is the first watched byte the access
// touched. In the last case the long written at 0x0ffe covers 0x0ffe–0x1001 and is reported at
// 0x1000.
TEST_F(GdbStubTest, WatchpointsReportTheWatchedByteAndKind) {
    struct Case {
        const char* insert;
        std::initializer_list<uint16_t> code;
        const char* stop;
    };
    const Case cases[] = {
        // move.w d0,$1002.w: the second word of a watched long
        {"Z2,1000,4", {0x31C0, 0x1002, 0x60FA}, "T05watch:00001002;"},
        // move.l $1000.w,d0 under an access watchpoint
        {"Z4,1000,4", {0x2038, 0x1000, 0x60FA}, "T05awatch:00001000;"},
        // move.b $1003.w,d0 under a read watchpoint
        {"Z3,1003,1", {0x1038, 0x1003, 0x60FA}, "T05rwatch:00001003;"},
        // move.l d0,$0ffe.w: a long that ends in a watched word
        {"Z2,1000,2", {0x21C0, 0x0FFE, 0x60FA}, "T05watch:00001000;"},
    };
    for (const Case& c : cases) {
        Program(0x4000, c.code);
        regs.pc = 0x4000;
        EXPECT_EQ(Exchange(c.insert), "OK") << c.insert;
        Send("c");
        EXPECT_EQ(Reply(), c.stop) << c.insert;
        EXPECT_EQ(regs.pc, 0x4004u) << "the access finished";
        // "?" repeats the last stop reason, with the watch details included.
        EXPECT_EQ(Exchange("?"), c.stop);
        std::string remove = c.insert;
        // A removal packet is the insertion packet with a lowercase 'z'.
        remove[0] = 'z';
        EXPECT_EQ(Exchange(remove), "OK");
        EXPECT_TRUE(gDebugger.fReadWatch.Empty());
        EXPECT_TRUE(gDebugger.fWriteWatch.Empty());
    }
}

TEST_F(GdbStubTest, ClientWritesToAWatchedAddressReportAWriteWatch) {
    EXPECT_EQ(Exchange("Z2,1000,4"), "OK");
    // A client write through "M" checks write watchpoints too; the report names the written byte,
    // 0x1001.
    EXPECT_EQ(Exchange("M1001,1:aa"), "OK");
    EXPECT_EQ(Exchange("?"), "T05watch:00001001;");
    // Reads by the client never fire a watchpoint.
    EXPECT_EQ(Exchange("Z3,2000,4"), "OK");
    // The reason is reset so that the "?" below shows whether the client's read changed it.
    gDebugger.fBreakReason = kBreakInterrupt;
    EXPECT_EQ(Exchange("m2000,4"), "00000000");
    EXPECT_EQ(Exchange("?"), "S02");
}

TEST_F(GdbStubTest, BreakpointPacketChecks) {
    testing::internal::CaptureStderr();
    struct Case {
        const char* packet;
        const char* reply;
    };
    // Types outside 0–4 get E05. A range is refused with E01 if it is empty, starts above 32 bits
    // or ends past 0xFFFFFFFF. A length of 0x80000000 is refused even though its last byte,
    // 0x80000000, is in range, while 0x80000001 plus 0x7fffffff ends exactly at 0xFFFFFFFF and is
    // taken.
    const Case cases[] = {
        {"Z7,1000,4", "E05"},
        {"z/,1000,4", "E05"},
        {"Z0,1000", ""},          // no length
        {"Z0,1000,2;X1,0", ""},   // conditions are not taken
        {"Z0", ""},
        {"Z01000,2", ""},
        {"Z0,,2", ""},
        {"Z1,1000,2", "OK"},
        {"z1,1000,2", "OK"},
        // Out of range: refused whole, never cut down or wrapped.
        {"Z0,100001000,2", "E01"},
        {"Z2,1,ffffffff", "E01"},
        {"Z3,0,ffffffffffffffffffffff", "E01"},
        {"Z4,123456789,4", "E01"},
        {"Z2,fffffffe,4", "E01"},  // runs past the end
        {"Z3,1000,0", "E01"},
        {"Z2,1,80000000", "E01"},
        // The largest watchpoint, up to the last byte, is one range.
        {"Z2,80000001,7fffffff", "OK"},
        {"Z3,fffffffc,4", "OK"},
    };
    for (const Case& c : cases) EXPECT_EQ(Exchange(c.packet), c.reply) << c.packet;
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(gDebugger.fBreakpoints.Empty());
    // The accepted Z2 became one range covering 0x80000001–0xFFFFFFFF, which the three checks
    // below probe at both ends.
    EXPECT_EQ(gDebugger.fWriteWatch.RangeCount(), 1u);
    EXPECT_FALSE(gDebugger.fWriteWatch.Contains(0));
    EXPECT_FALSE(gDebugger.fWriteWatch.Contains(0x80000000));
    EXPECT_TRUE(gDebugger.fWriteWatch.Contains(0xFFFFFFFF));
    EXPECT_TRUE(gDebugger.fReadWatch.Contains(0xFFFFFFFC));
    EXPECT_FALSE(gDebugger.fReadWatch.Contains(0x12345678));
    EXPECT_EQ(Exchange("z2,80000001,7fffffff"), "OK");
    EXPECT_TRUE(gDebugger.fWriteWatch.Empty());
}

TEST_F(GdbStubTest, AnOverlongPacketIsAnsweredAndTheConnectionStays) {
    testing::internal::CaptureStderr();
    // 0x800 bytes need 4096 hex digits, and that packet, like kMaxPayload + 1 characters, exceeds
    // the buffer; each is logged and answered empty.
    EXPECT_EQ(Exchange("M2000,800:" + std::string(4096, '0')), "");
    EXPECT_EQ(Exchange(std::string(GdbPacketReader::kMaxPayload + 1, 'q')), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gdb stub: packet buffer overlow\ngdb stub: packet buffer overlow\n");
    EXPECT_TRUE(fStub.IsConnected());
    EXPECT_EQ(Exchange("?"), "S02");
}

TEST_F(GdbStubTest, AnEscapeBeforeTheChecksumRunsIntoTheNextPacket) {
    testing::internal::CaptureStderr();
    // '}' is the protocol's escape and turns the following '#' into 0x23 ^ 0x20 = 0x03, so this
    // frame does not end here. It runs on through "00$?" until the second packet's "#3f".
    SendRaw("$Z0,1000,2}#00");
    SendRaw("$?#3f");
    EXPECT_EQ(Reply(), "");
    // The literal is split after \x03 because hex escapes are greedy and "\x0300" would be read as
    // one escape.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "unhandled packet <<\x03" "00$?>>\n");
    EXPECT_TRUE(gDebugger.fBreakpoints.Empty());
    EXPECT_EQ(Exchange("?"), "S02");
}

TEST_F(GdbStubTest, DetachAnswersOkAndClosesAndTheTargetRuns) {
    EXPECT_EQ(Exchange("Z0,1000,2"), "OK");
    Send("D");
    // The stub answers the detach before closing the socket.
    EXPECT_EQ(Reply(), "OK");
    EXPECT_TRUE(ClosedByStub());
    EXPECT_EQ(fStub.GetState(), GdbStub::kListening);
    EXPECT_FALSE(gDebugger.fActive);
    EXPECT_FALSE(gDebugger.IsStopped());
    EXPECT_TRUE(gDebugger.fBreakpoints.Empty());
    // Detaching leaves the debugger inactive and running, removes the breakpoints and resets the
    // last stop PC to 0xFFFFFFFF.
    EXPECT_EQ(gDebugger.fLastStopPC, 0xFFFFFFFFu);

    // A second client is served the same way.
    close(fClient);
    // The client-side state from the first connection is cleared before the second one.
    fClosed = false;
    fInbox.clear();
    Connect();
    ASSERT_TRUE(fStub.IsConnected());
    EXPECT_EQ(Exchange("?"), "S02");
}

TEST_F(GdbStubTest, APacketWhileRunningDisconnects) {
    Program(kCode, {0x60FE});  // bra.s to itself
    Send("c");
    // These polls let the stub take the continue, so the "g" arrives while the target runs.
    for (int i = 0; i < 5; ++i) fStub.Poll(0);
    testing::internal::CaptureStderr();
    Send("g");
    EXPECT_TRUE(ClosedByStub());
    // While running, the stub reads single bytes looking for an interrupt; the '$' (hex 24) that
    // starts the packet is not one, so it drops the client.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "gdb stub: check for interrup: invalid command byte 24\n");
    EXPECT_EQ(fStub.GetState(), GdbStub::kListening);
    EXPECT_FALSE(gDebugger.fActive);
}

TEST_F(GdbStubTest, TheClientClosingDisconnects) {
    close(fClient);
    fClient = -1;
    // The close is seen only when the stub polls, up to 100 times of 5 ms.
    for (int i = 0; i < 100 && fStub.IsConnected(); ++i) fStub.Poll(5);
    EXPECT_EQ(fStub.GetState(), GdbStub::kListening);
    EXPECT_FALSE(gDebugger.fActive);
}

TEST(GdbStubListen, ListensOnLoopbackOnlyAndReportsBindFailures) {
    StubTarget target;
    GdbStub first(0, gDebugger);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(first.Listen());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "debugger listening on port " + std::to_string(first.BoundPort()) + "\n");
    EXPECT_EQ(first.GetState(), GdbStub::kListening);

    // The port's low 16 bits are the TCP port, so this is the same port again.
    GdbStub second(0x10000u + first.BoundPort(), gDebugger);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(second.Listen());
    // The failed stub stays idle, so Poll on it must do nothing.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "gdb socket bind failed: Address already in use\n");
    EXPECT_EQ(second.GetState(), GdbStub::kIdle);
    second.Poll(0);  // idle: nothing happens

    // The kernel's table of TCP sockets lists the listener on 127.0.0.1 alone.
    std::ifstream table("/proc/net/tcp");
    std::string line;
    char expected[32];
    // The port is four uppercase hex digits; the trailing space, matched against the local field
    // plus a space, makes it match only as the whole port field.
    std::snprintf(expected, sizeof expected, ":%04X ", unsigned(first.BoundPort()));
    std::vector<std::string> listeners;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && (local + " ").find(expected) != std::string::npos) listeners.push_back(local);
    }
    // Exactly one listener on this port, on loopback; a wildcard bind would show 00000000. substr
    // drops the trailing space.
    EXPECT_EQ(listeners, std::vector<std::string>{"0100007F" + std::string(expected).substr(0, 5)});
}

}  // namespace
