/*
 * Runs a GDB remote stub over one loopback TCP connection for the emulator's Debugger. Poll is
 * called repeatedly and moves through three states: idle until Listen succeeds, listening until
 * Accept takes a client, then connected. While connected, PollHalted reads and answers whole
 * packets as long as the target is halted, and PollRunning only watches for the break byte and for
 * the Debugger stopping. Dispatch turns each packet into a reply or an action; a resume packet is
 * acknowledged at once and answered by a stop reply only when the target stops. Registers, memory,
 * breakpoints and watchpoints are reached through the Debugger and the host memory accessors.
 */
#include "native/GdbStub.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <cinttypes>
#include <cstdio>

#include "common/Diagnostics.h"
#include "emulator/Debugger.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmMemory.h"
#include "m68k/M68kState.h"

namespace {

constexpr uint8_t kBreakByte = 0x03;
// How long a reply may wait for room in the socket's send buffer before it is dropped: a
// client that stops reading must not freeze the emulation.
constexpr int kSendWaitMs = 1000;

// The program counter from the emulated processor's global register state.
uint32_t CurrentPC() { return regs.pc; }

// Status lines go to standard output and are flushed at once, so they appear even when output is
// buffered.
void Say(const char* line) {
    std::printf("%s\n", line);
    std::fflush(stdout);
}

void CloseSocket(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// Consumes one expected separator. When it is missing, the parsers throw with the rest of the text
// that was not consumed.
bool Expect(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

}  // namespace

GdbStub::GdbStub(uint32_t port, Debugger& debugger) : fPort(port), fDebugger(debugger) {}

GdbStub::~GdbStub() {
    CloseSocket(fClientSocket);
    CloseSocket(fListenSocket);
}

// ---------------------------------------------------------------------------------------------
// Sockets

bool GdbStub::Listen() {
    // Calling Listen again while listening or connected keeps the existing socket and reports
    // success.
    if (fState != kIdle) return true;
    int fd;
    do {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        Log("gdb socket creation failed: %s", std::strerror(errno));
        return false;
    }
    int one = 1;
    // SO_REUSEADDR lets the port be bound again at once after an earlier run left it in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);

    // Loopback only: the port reads and writes emulated memory without any authentication.
    // A remote debugger reaches it through an SSH tunnel.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The port is cut to 16 bits. Port 0 lets the system choose a port, which getsockname reports
    // below as fBoundPort.
    address.sin_port = htons(uint16_t(fPort & 0xFFFF));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int result;
    do {
        result = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        Log("gdb socket bind failed: %s", std::strerror(errno));
        close(fd);
        return false;
    }
    do {
        // Only one client is served at a time: the listening socket is not polled while connected,
        // so a second connection waits in the backlog until Disconnect.
        result = listen(fd, 1);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        Log("gdb socket listen failed: %s", std::strerror(errno));
        close(fd);
        return false;
    }

    socklen_t length = sizeof address;
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    fBoundPort = ntohs(address.sin_port);
    fListenSocket = fd;
    fState = kListening;
    std::printf("debugger listening on port %u\n", unsigned(fBoundPort));
    std::fflush(stdout);
    return true;
}

bool GdbStub::WaitReadable(int fd, uint32_t timeoutMs) {
    // A timeout of zero makes this a check without waiting. It returns true only when there is
    // data to read, and a hang-up or error on the client socket disconnects it.
    pollfd entry{fd, POLLIN | POLLPRI, 0};
    int result;
    do {
        result = poll(&entry, 1, int(timeoutMs));
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        Log("gdb stub: poll failed: %s", std::strerror(errno));
        return false;
    }
    if (result == 0) return false;
    if (entry.revents & (POLLIN | POLLPRI)) return true;
    // Hang-up or error without data left to read.
    if (fd == fClientSocket) Disconnect();
    return false;
}

void GdbStub::SendAll(std::string_view bytes) {
    while (!bytes.empty() && fClientSocket >= 0) {
        // MSG_NOSIGNAL makes a closed peer return EPIPE instead of raising SIGPIPE, which would
        // end the process.
        ssize_t sent = send(fClientSocket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent > 0) {
            bytes.remove_prefix(size_t(sent));
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        // When the send buffer is full, this waits up to kSendWaitMs for room and then retries. On
        // a timeout, any other error or a zero-byte send, the rest of the reply is dropped and a
        // line is logged.
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd entry{fClientSocket, POLLOUT, 0};
            int ready;
            do {
                ready = poll(&entry, 1, kSendWaitMs);
            } while (ready < 0 && errno == EINTR);
            if (ready > 0 && (entry.revents & POLLOUT)) continue;
        }
        Log("gdb stub: failed to send");
        return;
    }
}

void GdbStub::Accept() {
    int fd;
    do {
        fd = accept(fListenSocket, nullptr, nullptr);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK) Log("accept failed: %s", std::strerror(errno));
        return;
    }
    // The accepted socket is made nonblocking and close-on-exec here, because on Linux accept does
    // not pass the listening socket's file status flags on.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        Log("failed to set socket nonblocking: %s", std::strerror(errno));
        close(fd);
        return;
    }
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // Every exchange is a small packet and its answer; Nagle's delay would add up to tens of
    // milliseconds to each of them.
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    Say("debugger connected");
    // Connecting halts the target at once: the Debugger is reset, made active, given the ROM
    // window and interrupted at the current PC. fRunState is set to kHalted below, so the next
    // poll reads the client's packets.
    fDebugger.Clear();
    fDebugger.fActive = true;
    fDebugger.fRomStart = EmHAL::RomBaseAddress();
    fDebugger.fRomSize = EmHAL::RomWindowSize();
    fDebugger.Interrupt(CurrentPC());
    fClientSocket = fd;
    // The reader starts fresh, so no half packet from an earlier client carries over.
    fReader.Reset();
    fState = kConnected;
    fRunState = kHalted;
}

void GdbStub::Disconnect() {
    Say("debugger disconnected");
    CloseSocket(fClientSocket);
    // Back to listening with fRunState at kRunning and the Debugger cleared, so a later Accept
    // starts from the same state as the first one.
    fState = kListening;
    fRunState = kRunning;
    fDebugger.Clear();
    fReader.Reset();
}

// ---------------------------------------------------------------------------------------------
// Polling

void GdbStub::Poll(uint32_t timeoutMs) {
    // Each call does one step of work, chosen by the connection state. A halted target's packets
    // are all read in PollHalted, which returns when none arrives within timeoutMs.
    switch (fState) {
        case kIdle:
            return;
        case kListening:
            PollListening(timeoutMs);
            return;
        case kConnected:
            if (fRunState == kRunning) {
                PollRunning(timeoutMs);
            } else {
                PollHalted(timeoutMs);
            }
            return;
    }
}

void GdbStub::PollListening(uint32_t timeoutMs) {
    if (WaitReadable(fListenSocket, timeoutMs)) Accept();
}

void GdbStub::PollRunning(uint32_t timeoutMs) {
    if (WaitReadable(fClientSocket, timeoutMs)) {
        uint8_t byte = 0;
        ssize_t received;
        do {
            received = recv(fClientSocket, &byte, 1, 0);
        } while (received < 0 && errno == EINTR);
        if (received == 1) {
            // The break byte asks the Debugger to stop at the current PC; the check below reports
            // the stop once IsStopped says so.
            if (byte == kBreakByte) {
                fDebugger.Interrupt(CurrentPC());
            } else {
                // While the target runs the client may only interrupt it.
                Log("gdb stub: check for interrup: invalid command byte %02x", unsigned(byte));
                Disconnect();
            }
        } else if (received < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // Readiness without data: nothing to do until the next poll.
        } else {
            Log("gdb stub: check for interrupt: failed to receive one byte: %s",
                received < 0 ? std::strerror(errno) : "connection closed");
            Disconnect();
        }
    }
    // This is reached after any client traffic above, so a stop is reported on the first poll
    // after it happens. The reply has no '+' because Resume already acknowledged the resume
    // packet.
    if (fState == kConnected && fRunState == kRunning && fDebugger.IsStopped()) {
        fDebugger.fLastStopPC = CurrentPC();
        fRunState = kHalted;
        SendPacket(StopReply(), false);
    }
}

void GdbStub::PollHalted(uint32_t timeoutMs) {
    while (fState == kConnected && fRunState == kHalted) {
        if (!WaitReadable(fClientSocket, timeoutMs)) return;
        // The reader is reset only between packets. A packet cut off by an earlier EAGAIN keeps
        // its bytes and continues with the next ones.
        if (!fReader.InPacket()) fReader.Reset();
        for (;;) {
            uint8_t byte = 0;
            // Reads one byte at a time until the socket has nothing left (EAGAIN returns) or the
            // state changes, so several queued packets are handled in one call.
            ssize_t received = recv(fClientSocket, &byte, 1, 0);
            if (received < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return;
                Log("gdb stub: recv failed: %s", std::strerror(errno));
                Disconnect();
                return;
            }
            if (received == 0) {
                Disconnect();
                return;
            }
            GdbPacketReader::Result result = fReader.Feed(byte);
            if (result == GdbPacketReader::Result::kPending) continue;

            std::string reply;
            Action action;
            if (result == GdbPacketReader::Result::kOverflow) {
                // Answered like any packet the stub cannot take, so the client goes on.
                Log("gdb stub: packet buffer overlow");
                action = Action::kReply;
            } else {
                LogDomain(kLogDebugger, "gdb stub: handling packet %s", fReader.Payload().data());
                action = HandlePacket(fReader.Payload(), reply);
            }
            switch (action) {
                case Action::kReply:
                    // `true` puts the '+' acknowledgement in the same write as the reply.
                    SendPacket(reply, true);
                    break;
                case Action::kResume:
                    break;
                case Action::kDetach:
                    Disconnect();
                    return;
            }
            // A resume or a disconnect ends the loop; while the target runs, only PollRunning
            // reads from the socket.
            if (fState != kConnected || fRunState != kHalted) return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Packets

std::string GdbStub::AnswerPacket(std::string_view packet) {
    // Runs one packet without the socket loop. The reply of a resume or detach packet is dropped,
    // but Dispatch still performs the sends and state changes for them.
    std::string reply;
    if (HandlePacket(packet, reply) != Action::kReply) reply.clear();
    return reply;
}

GdbStub::Action GdbStub::HandlePacket(std::string_view packet, std::string& reply) {
    try {
        return Dispatch(packet, reply);
    } catch (const EInvalidCommand& invalid) {
        Log("unhandled packet <<%.*s>>", int(invalid.rest.size()), invalid.rest.data());
        reply.clear();
        return Action::kReply;
    }
}

GdbStub::Action GdbStub::Dispatch(std::string_view packet, std::string& reply) {
    // Exact matches and prefixes are tried from top to bottom, and the first match wins.
    auto startsWith = [&](std::string_view prefix) { return packet.substr(0, prefix.size()) == prefix; };

    if (startsWith("qSupported")) {
        reply = kSupportedReply;
    } else if (startsWith("qAttached")) {
        reply = "1";
    } else if (packet == "qSymbol::") {
        reply = "OK";
    } else if (startsWith("qL") || packet == "qTStatus" || packet == "qfThreadInfo" || packet == "qC" ||
               startsWith("v")) {
        reply.clear();
    } else if (packet == "qOffsets") {
        // Text, Data and Bss all get the same offset. With fRelocation at 0x10000 the reply is
        // "Text=10000;Data=10000;Bss=10000", and the client shifts every ELF symbol by that
        // amount.
        const uint64_t offset = uint64_t(fRelocation);
        char text[80];
        std::snprintf(text, sizeof text, "Text=%" PRIx64 ";Data=%" PRIx64 ";Bss=%" PRIx64, offset, offset, offset);
        reply = text;
    } else if (startsWith("H")) {
        // Any thread selection is accepted.
        reply = "OK";
    } else if (packet == "?") {
        reply = StopReply();
    } else if (packet == "D") {
        // GDB waits for this answer before it closes its side; without it "detach" ends in a
        // "Remote connection closed" error.
        SendPacket("OK", true);
        return Action::kDetach;
    } else if (startsWith("p")) {
        ReadRegister(packet.substr(1), reply);
    } else if (packet == "g") {
        ReadRegisters(reply);
    } else if (startsWith("P")) {
        // Always answers OK, even for a register number that WriteRegister ignores.
        WriteRegister(packet.substr(1));
        reply = "OK";
    } else if (startsWith("m")) {
        ReadMemory(packet.substr(1), reply);
    } else if (startsWith("M")) {
        WriteMemory(packet.substr(1), reply);
    } else if (packet == "s" || startsWith("S")) {
        // s and c, and S and C with a signal, resume without a reply; the signal argument is not
        // read.
        Resume(true);
        return Action::kResume;
    } else if (packet == "c" || startsWith("C")) {
        Resume(false);
        return Action::kResume;
    } else if (startsWith("Z") || startsWith("z")) {
        // The whole packet is passed on, because ChangeBreakpoint reads the letter and the type
        // itself.
        ChangeBreakpoint(packet, reply);
    } else {
        throw EInvalidCommand{packet};
    }
    return Action::kReply;
}

std::string GdbStub::StopReply() const {
    // These are GDB signal numbers: 05 is a trap (breakpoint, step, system call trap) and 02 an
    // interrupt. A watch adds a pair with WatchKind's prefix and the watched address.
    switch (fDebugger.fBreakReason) {
        case kBreakBreakpoint:
        case kBreakStep:
        case kBreakSyscallTrap:
            return "S05";
        case kBreakReadWatch:
        case kBreakWriteWatch: {
            char text[40];
            std::snprintf(text, sizeof text, "T05%swatch:%08" PRIx32 ";", fDebugger.WatchKind(),
                          fDebugger.fWatchAddress);
            return text;
        }
        case kBreakInterrupt:
            return "S02";
        default:
            // Only the reasons above are expected when a stop is reported.
            EmAssert(false);
    }
    return {};
}

void GdbStub::Resume(bool step) {
    // The acknowledgement only: the stop reply answers the packet when the target stops.
    SendAll("+");
    // fStepping asks for a stop after one instruction, and clearing fBreakReason drops the reason
    // of the stop just reported.
    fDebugger.fStepping = step;
    fDebugger.fBreakReason = kBreakNone;
    fRunState = kRunning;
}

void GdbStub::ReadRegister(std::string_view args, std::string& reply) {
    uint64_t number;
    if (!GdbParseHex(args, number)) throw EInvalidCommand{args};
    // Numbers below kCount come from the Debugger's copy as 8 hex digits. Numbers from there up to
    // 25 are eight floating-point registers of 12 bytes each, and up to 28 the three FP control
    // words. Any higher number leaves the reply empty, which the client reads as unsupported.
    if (number < uint64_t(DebuggerRegisters::kCount)) {
        GdbAppendHex(reply, fDebugger.CopyRegisters().Get(int(number)), 8);
    } else if (number <= 25) {
        reply.assign(24, '0');  // fp0-fp7: the 68000 has no FPU
    } else if (number <= 28) {
        reply.assign(8, '0');  // fpcontrol, fpstatus, fpiaddr
    }
}

void GdbStub::ReadRegisters(std::string& reply) {
    const DebuggerRegisters& registers = fDebugger.CopyRegisters();
    for (int i = 0; i < DebuggerRegisters::kCount; ++i) GdbAppendHex(reply, registers.Get(i), 8);
    // The register block ends with the floating-point part as zeros: eight registers of 12 bytes
    // (192 digits) and three 32-bit control registers (24 digits).
    reply.append(96 * 2 + 3 * 8, '0');
}

void GdbStub::WriteRegister(std::string_view args) {
    uint64_t number, value;
    if (!GdbParseHex(args, number)) throw EInvalidCommand{args};
    if (!Expect(args, '=')) throw EInvalidCommand{args};
    if (!GdbParseHex(args, value)) throw EInvalidCommand{args};
    // The value is cut to 32 bits. A number at or beyond kCount is parsed but changes nothing.
    if (number < uint64_t(DebuggerRegisters::kCount)) fDebugger.SetRegister(int(number), uint32_t(value));
}

void GdbStub::ReadMemory(std::string_view args, std::string& reply) {
    uint64_t address, length;
    if (!GdbParseHex(args, address)) throw EInvalidCommand{args};
    if (!Expect(args, ',')) throw EInvalidCommand{args};
    if (!GdbParseHex(args, length)) throw EInvalidCommand{args};
    // A length too large for 64 bits saturates in GdbParseHex and is refused by this test as well.
    if (length > kMaxReadSize) {
        Log("gdb stub: requested read size too large: %" PRIu64, length);
        throw EInvalidCommand{args};
    }
    // An address beyond 32 bits gets kOutOfRangeReply instead of being cut down.
    if (address > UINT32_MAX) {
        reply = kOutOfRangeReply;
        return;
    }
    const emuptr start = emuptr(address);
    // The host accessors neither fault the guest nor fire watchpoints; a register that the
    // client reads at its own width is read once, at that width.
    if ((length == 2 || length == 4) && !(start & 1)) {
        uint32_t value = length == 2 ? EmMemHostReadWord(start) : EmMemHostReadLong(start);
        GdbAppendHex(reply, value, int(2 * length));
        return;
    }
    // Any other length, or an odd address, is read one byte at a time with two hex digits each:
    // "m1000,3" gives six digits.
    for (uint64_t i = 0; i < length; ++i) GdbAppendHex(reply, EmMemHostReadByte(start + emuptr(i)), 2);
}

void GdbStub::WriteMemory(std::string_view args, std::string& reply) {
    uint64_t address, length;
    if (!GdbParseHex(args, address)) throw EInvalidCommand{args};
    if (!Expect(args, ',')) throw EInvalidCommand{args};
    if (!GdbParseHex(args, length)) throw EInvalidCommand{args};
    if (!Expect(args, ':')) throw EInvalidCommand{args};
    // The data must have exactly two hex digits per byte: "M1000,2:abcd" passes and "M1000,2:abc"
    // is refused.
    if (args.size() % 2 != 0 || length != args.size() / 2) throw EInvalidCommand{args};

    uint8_t bytes[GdbPacketReader::kMaxPayload / 2];
    for (size_t i = 0; i < length; ++i) {
        std::string_view pair = args.substr(2 * i, 2);
        uint64_t value;
        // Each pair must be exactly two hex digits. Every pair is checked before any byte is
        // written, so a bad digit leaves memory unchanged.
        if (!GdbParseHex(pair, value) || !pair.empty()) throw EInvalidCommand{args.substr(2 * i)};
        bytes[i] = uint8_t(value);
    }
    // The range is tested only after the data has been parsed, so a malformed packet is refused as
    // invalid whatever its address.
    if (address > UINT32_MAX) {
        reply = kOutOfRangeReply;
        return;
    }
    reply = "OK";

    const emuptr start = emuptr(address);
    const uint32_t pc = CurrentPC();
    // The same watch tests as the processor's own writes, so the client sees its write to a
    // watched address; the write itself goes through the host accessors, which never raise a
    // guest exception while the target is halted.
    if (length == 2 && !(start & 1)) {
        fDebugger.CheckWriteWatch(start, 2, pc);
        EmMemHostWriteWord(start, uint32_t(bytes[0]) << 8 | bytes[1]);
    } else if (length == 4 && !(start & 1)) {
        fDebugger.CheckWriteWatch(start, 4, pc);
        EmMemHostWriteLong(start, uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 |
                                      uint32_t(bytes[2]) << 8 | bytes[3]);
    } else {
        // Any other length, or an odd address, is checked and written one byte at a time.
        for (size_t i = 0; i < length; ++i) {
            fDebugger.CheckWriteWatch(start + emuptr(i), 1, pc);
            EmMemHostWriteByte(start + emuptr(i), bytes[i]);
        }
    }
}

void GdbStub::ChangeBreakpoint(std::string_view packet, std::string& reply) {
    // A packet is 'Z' or 'z', a type digit, then ",address,length"; anything after the length,
    // such as a condition list, is refused.
    if (packet.size() < 3 || packet[2] != ',') throw EInvalidCommand{packet};
    const bool insert = packet[0] == 'Z';
    const char type = packet[1];
    std::string_view args = packet.substr(3);
    uint64_t address, length;
    if (!GdbParseHex(args, address)) throw EInvalidCommand{args};
    if (!Expect(args, ',')) throw EInvalidCommand{args};
    if (!GdbParseHex(args, length)) throw EInvalidCommand{args};
    if (!args.empty()) throw EInvalidCommand{args};
    // Types 0 and 1 are breakpoints, 2 is a write watch, 3 a read watch and 4 an access watch; any
    // other type gets E05.
    if (type < '0' || type > '4') {
        reply = "E05";
        return;
    }
    // A breakpoint's length is the instruction's and is ignored; a watchpoint covers its
    // length, which must lie within the address space.
    const bool watch = type >= '2';
    // At address 0xFFFFFFFC a length of 4 ends exactly at 1 << 32 and is accepted, while a length
    // of 5 is not. A saturated length fails the kMaxWatchLength test.
    if (address > UINT32_MAX ||
        (watch && (length == 0 || length > kMaxWatchLength || address + length > uint64_t{1} << 32))) {
        reply = kOutOfRangeReply;
        return;
    }

    const emuptr start = emuptr(address);
    auto change = [&](DebuggerAddressSet& set) {
        // Kept as ranges: a watch over the whole address space is one entry.
        if (insert) {
            set.InsertRange(start, length);
        } else {
            set.EraseRange(start, length);
        }
    };
    // Software and hardware breakpoints share one address set. An access watch goes into both
    // watch sets, so removing it with type 4 clears both.
    switch (type) {
        case '0':
        case '1':
            if (insert) {
                fDebugger.fBreakpoints.Insert(start);
            } else {
                fDebugger.fBreakpoints.Erase(start);
            }
            break;
        case '2':
            change(fDebugger.fWriteWatch);
            break;
        case '3':
            change(fDebugger.fReadWatch);
            break;
        case '4':
            change(fDebugger.fWriteWatch);
            change(fDebugger.fReadWatch);
            break;
    }
    reply = "OK";
}
