// The GDB remote stub of quarvel: one listening TCP socket on the loopback address and at most
// one client, both non-blocking. The main loop calls Poll once per iteration, so a client
// never blocks the emulation; the stub reads and writes the Debugger record, the 68000
// registers and emulated memory on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "native/GdbPacket.h"

class Debugger;

class GdbStub {
public:
    enum State : uint32_t {
        kIdle = 0,       // no listening socket
        kListening = 1,
        kConnected = 2,
    };
    enum RunState : uint32_t {
        kRunning = 0,  // only the client's break byte is expected
        kHalted = 1,   // packets are read and answered
    };

    // The largest memory read ("m") answered; larger ones are refused.
    static constexpr uint64_t kMaxReadSize = 500;
    // The largest watchpoint taken: GDB watches values, never half the address space.
    static constexpr uint64_t kMaxWatchLength = 0x7FFFFFFF;
    // The answer to an address beyond 32 bits or a watchpoint that does not fit the address
    // space: refused, never cut down to something else.
    static constexpr const char* kOutOfRangeReply = "E01";

    // `port`: its low 16 bits are the TCP port; 0 lets the system choose one.
    GdbStub(uint32_t port, Debugger& debugger);
    ~GdbStub();
    GdbStub(const GdbStub&) = delete;
    GdbStub& operator=(const GdbStub&) = delete;

    // Opens the listening socket on 127.0.0.1 and prints "debugger listening on port N" on
    // standard output. False, with one line on standard error, when that fails.
    bool Listen();

    // One step: accept a client, check for its break byte while the target runs, or read and
    // answer packets while it is halted. Waits at most `timeoutMs` for the socket.
    void Poll(uint32_t timeoutMs);

    State GetState() const { return fState; }
    RunState GetRunState() const { return fRunState; }
    bool IsConnected() const { return fState == kConnected; }
    uint32_t GetPort() const { return fPort; }
    // The TCP port actually listened on (the chosen one for port 0); 0 when not listening.
    uint16_t BoundPort() const { return fBoundPort; }

    // Where the debugged application's .text lies minus its address in the ELF file; answered
    // to "qOffsets".
    int64_t GetRelocation() const { return fRelocation; }
    void SetRelocation(int64_t relocation) { fRelocation = relocation; }

    // What the stub advertises in "qSupported" (GDB reads it as hexadecimal): the largest
    // payload GDB will send. It keeps GDB's memory reads at kMaxReadSize bytes a packet
    // (GDB asks for half the packet size) and every write inside the packet buffer.
    static constexpr const char* kSupportedReply = "PacketSize=3e8";

    // Answers one packet as the halted stub does, without a client: the reply's payload,
    // empty for an invalid packet and for one that resumes or detaches. The fuzz target's
    // way in; a connected client's packets take the same path.
    std::string AnswerPacket(std::string_view packet);

private:
    // A malformed packet; `rest` is the text from where parsing stopped.
    struct EInvalidCommand {
        std::string_view rest;
    };
    enum class Action { kReply, kResume, kDetach };

    void PollListening(uint32_t timeoutMs);
    void PollRunning(uint32_t timeoutMs);
    void PollHalted(uint32_t timeoutMs);
    void Accept();
    void Disconnect();

    // Readability of `fd` for normal and priority data; a hang-up of the client disconnects.
    bool WaitReadable(int fd, uint32_t timeoutMs);
    void SendAll(std::string_view bytes);
    void SendPacket(std::string_view payload, bool ack) { SendAll(GdbFramePacket(payload, ack)); }

    Action HandlePacket(std::string_view packet, std::string& reply);
    Action Dispatch(std::string_view packet, std::string& reply);
    std::string StopReply() const;
    void ReadRegister(std::string_view args, std::string& reply);
    void WriteRegister(std::string_view args);
    void ReadRegisters(std::string& reply);
    void ReadMemory(std::string_view args, std::string& reply);
    void WriteMemory(std::string_view args, std::string& reply);
    void ChangeBreakpoint(std::string_view packet, std::string& reply);
    void Resume(bool step);

    uint32_t fPort;
    Debugger& fDebugger;
    State fState = kIdle;
    RunState fRunState = kRunning;
    int fListenSocket = -1;
    int fClientSocket = -1;
    uint16_t fBoundPort = 0;
    GdbPacketReader fReader;
    int64_t fRelocation = 0;
};
