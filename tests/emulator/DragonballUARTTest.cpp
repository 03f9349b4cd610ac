// The Dragonball UART model behind the EZ and VZ UART registers, talking to a recording transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "DragonballUnitBoard.h"
#include "emulator/hardware/EmRegsSZ.h"
#include "emulator/hardware/EmTransportSerial.h"
#include "emulator/hardware/EmUARTDragonball.h"

namespace {

using Regs = EmRegsDragonball;
using UART = EmUARTDragonball;

// Records what the UART sends and configures; hands out the bytes a test queues as input.
class RecordingTransport : public EmTransportSerialNull {
public:
    // Counted so TeardownClosesTheTransports can check that tearing down and destroying a board
    // closes the installed transport exactly once.
    bool Close() override {
        ++fCloses;
        return true;
    }
    // Hands out queued bytes front first, up to the requested count, and reports how many it
    // copied; with {'h','i'} queued and count 4 it copies two and sets count to 2. It returns
    // false when nothing was copied.
    bool Read(void* buffer, long& count) override {
        long n = 0;
        while (n < count && !fInput.empty()) {
            static_cast<uint8_t*>(buffer)[n++] = fInput.front();
            fInput.pop_front();
        }
        count = n;
        return n > 0;
    }
    // One entry per call, so a test sees each transmit call as its own string, as in {"a", "b"}.
    bool Write(long count, const void* buffer) override {
        fWrites.emplace_back(static_cast<const char*>(buffer), size_t(count));
        return true;
    }
    bool CanRead() override { return !fInput.empty(); }
    // VZSecondUartUsesHmarkLevels sets fCanWrite false so transmitted bytes stay in the UART's
    // FIFO.
    bool CanWrite() override { return fCanWrite; }
    // Never more than what is queued: atMost 10 with 2 bytes queued gives 2.
    long BytesInBuffer(long atMost) override { return std::min<long>(atMost, long(fInput.size())); }
    // Each call is appended in order; LineSettingsReachTheTransport expects {1, 2} after its two
    // UMISC writes.
    void SetLineMode(int mode) override { fLineModes.push_back(mode); }
    void SetBreak(bool on) override { fBreaks.push_back(on); }
    // Pairs of old and new line state, checked as one sequence in LineTimingsCountInCycles.
    void LineStateChanged(int oldState, int newState) override { fLineStates.emplace_back(oldState, newState); }

    std::deque<uint8_t> fInput;
    std::vector<std::string> fWrites;
    std::vector<int> fLineModes;
    std::vector<bool> fBreaks;
    std::vector<std::pair<int, int>> fLineStates;
    bool fCanWrite = true;
    int fCloses = 0;
};

// Line driver 0 on: the EZ's UART and both VZ UARTs reach transport kind 0.
template <class Block>
class UARTBoard : public DragonballUnitBoard<Block> {
public:
    // Only line driver kind 0 reports on.
    bool LineDriverOn(int kind) override { return kind == 0; }
    // On VZ and SZ blocks, UARTs 0 and 1 map to transport kind 0 and any other index to kind 2;
    // `if constexpr` leaves the EZ block's own answer in force.
    int UartTransportKind(int uart) override {
        if constexpr (!std::is_same_v<Block, EmRegsEZ>) return uart == 0 || uart == 1 ? 0 : 2;
        return Block::UartTransportKind(uart);
    }
    // Returned by SessionCpuStopped; LineTimingsCountInCycles sets it so the cycle consumer ends
    // the line at once.
    bool fStopped = false;

protected:
    bool SessionCpuStopped() override { return fStopped; }
};
using EZUart = UARTBoard<EmRegsEZ>;
using VZUart = UARTBoard<EmRegsVZ>;
using SZUart = UARTBoard<EmRegsSZ>;

// UART n's registers.
constexpr emuptr USTCNT(int n = 0) { return kRegs + 0x900 + 0x10 * n; }
// Each UART's registers lie in a 0x10-byte block from 0x900, so UART 1's USTCNT is at 0x910.
constexpr emuptr UBAUD(int n = 0) { return USTCNT(n) + 2; }
constexpr emuptr URX(int n = 0) { return USTCNT(n) + 4; }
constexpr emuptr UTX(int n = 0) { return USTCNT(n) + 6; }
constexpr emuptr UMISC(int n = 0) { return USTCNT(n) + 8; }
constexpr emuptr HMARK = kRegs + 0x91C;

// USTCNT: UART, receiver and transmitter on, eight data bits.
constexpr uint16_t kOn8 = 0xE100;
// kOn8 without the 0x0100 eight-bit flag.
constexpr uint16_t kOn7 = 0xE000;
constexpr uint16_t kRxReadyIrq = 0x0008;
// UMISC: loopback; RTS asserted.
constexpr uint16_t kLoop = 0x1000;
constexpr uint16_t kRts = 0x0040;
// URX flags.
constexpr uint16_t kDataReady = 0x2000;
constexpr uint16_t kOldData = 0x1000;

class DragonballUART : public ::testing::Test {
protected:
    // A fresh recording transport goes into slot 0 for each fixture test; fTransport is a
    // non-owning pointer kept after ownership moves into the slot.
    void SetUp() override {
        auto transport = std::make_unique<RecordingTransport>();
        fTransport = transport.get();
        gSerialTransports.Install(0, std::move(transport));
    }
    // Empties slot 0 so a later test does not see this test's transport.
    void TearDown() override { gSerialTransports.Install(0, nullptr); }

    RecordingTransport* fTransport = nullptr;
};

// A computed rate within 2% of a standard one is reported as the standard rate; a rate near none
// of them is returned as computed.
TEST(DragonballUARTBaud, SnapsToStandardRatesWithinTwoPercent) {
    struct Case {
        uint32_t clock;
        int prescaler, divider;
        int32_t baud;
    } cases[] = {
        {16580608, 38, 0, 38400},  // 614096 / 16 = 38381
        {8290304, 38, 0, 19200},   // the EZ's reset clock
        {16580608, 38, 1, 19200},
        {16580608, 0, 0, 15942},   // between 14400 and 19200: as computed
        {16580608, 56, 0, 115200}, // 115143
        {16580608, 59, 0, 172714},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "clock " << c.clock << " prescaler " << c.prescaler);
        // Default state with only prescaler and divider set.
        UART::State state;
        state.prescaler = c.prescaler;
        state.divider = c.divider;
        EXPECT_EQ(UART::BaudRate(state, c.clock), c.baud);
    }
}

TEST_F(DragonballUART, LineSettingsReachTheTransport) {
    EZUart board;
    // UBAUD 38 at this board's clock gives 19200, as in the baud table's second row.
    board.WriteWord(UBAUD(), 38);
    board.WriteWord(USTCNT(), kOn7 | 0x0800 | 0x0400 | 0x0200);  // odd parity, two stop bits
    EmTransportSerialConfig config = fTransport->GetConfig();
    EXPECT_EQ(config.baud, 19200);
    EXPECT_EQ(config.parity, 1);
    EXPECT_EQ(config.stopBits, 2);
    EXPECT_EQ(config.dataBits, 7);
    EXPECT_EQ(config.hwHandshake, 1);

    board.WriteWord(UMISC(), kRts);
    board.WriteWord(UMISC(), 0x0080);  // RTS follows the FIFO
    EXPECT_EQ(fTransport->fLineModes, (std::vector<int>{1, 2}));
    // A byte write to the flag byte with 0x10 sets break; no data byte goes out.
    board.WriteByte(UTX(), 0x10);  // send break; the flag byte sends nothing
    EXPECT_EQ(fTransport->fBreaks, (std::vector<bool>{true}));
    EXPECT_TRUE(fTransport->fWrites.empty());
}

TEST_F(DragonballUART, OnlyAWriteOfTheTransmitByteSends) {
    EZUart board;
    board.WriteWord(USTCNT(), kOn8);
    board.WriteWord(UTX(), 'a');
    board.WriteByte(UTX() + 1, 'b');
    board.WriteByte(UTX(), 0x00);  // the flag byte alone
    // A long write at URX covers URX and UTX together and is not taken as a transmit.
    board.WriteLong(UTX() - 2, 'c');  // URX and UTX as one long: not a transmit
    EXPECT_EQ(fTransport->fWrites, (std::vector<std::string>{"a", "b"}));

    // Without UEN or TXEN nothing goes out.
    board.WriteWord(USTCNT(), 0xC100);
    board.WriteWord(UTX(), 'd');
    EXPECT_EQ(fTransport->fWrites.size(), 2u);
}

// No fixture, so no RecordingTransport is installed; TransmitCount 0 shows the written bytes are
// not held in the FIFO.
TEST(DragonballUARTNull, TheNullTransportSwallowsBytes) {
    EZUart board;
    board.WriteWord(USTCNT(), kOn8);
    for (char c : std::string("hello")) board.WriteWord(UTX(), uint8_t(c));
    EXPECT_EQ(board.Uart(0)->TransmitCount(), 0);
    EXPECT_EQ(board.ReadWord(UTX()) & 0x8000, 0x8000u);  // FIFO empty
    EXPECT_EQ(board.ReadWord(URX()) & kDataReady, 0u);
}

TEST_F(DragonballUART, LoopbackShowsTheByteOnTheNextWordRead) {
    EZUart board;
    board.WriteWord(UMISC(), kLoop);
    board.WriteWord(USTCNT(), kOn8);
    // With loopback the byte lands in the receive FIFO and nothing reaches the transport.
    board.WriteWord(UTX(), 0xC1);
    EXPECT_TRUE(fTransport->fWrites.empty());
    // A byte read of the flags or a long read leaves the byte in the FIFO.
    EXPECT_EQ(board.ReadByte(URX()) << 8, kDataReady);
    board.ReadLong(URX());
    EXPECT_EQ(board.ReadWord(URX()), kDataReady | 0xC1u);
    EXPECT_EQ(board.ReadWord(URX()), 0x00C1u);  // empty now; the last byte stays
}

TEST_F(DragonballUART, SevenBitModeMasksTheReceivedByte) {
    EZUart board;
    board.WriteWord(UMISC(), kLoop);
    board.WriteWord(USTCNT(), kOn7);
    board.WriteWord(UTX(), 0xC1);
    // 0xC1 masked to seven bits is 0x41.
    EXPECT_EQ(board.ReadWord(URX()), kDataReady | 0x41u);
}

TEST_F(DragonballUART, TurningTheReceiverOffEmptiesItsFifo) {
    EZUart board;
    board.WriteWord(UMISC(), kLoop);
    board.WriteWord(USTCNT(), kOn8);
    board.WriteWord(UTX(), 1);
    board.WriteWord(UTX(), 2);
    // Clearing 0x4000 and setting it again empties the receive FIFO.
    board.WriteWord(USTCNT(), kOn8 & ~0x4000);
    board.WriteWord(USTCNT(), kOn8);
    EXPECT_EQ(board.Uart(0)->ReceiveCount(), 0);
    EXPECT_EQ(board.ReadWord(URX()) & kDataReady, 0u);
}

TEST_F(DragonballUART, TransportInputArrivesWhileRtsAsksForIt) {
    EZUart board;
    board.WriteWord(USTCNT(), kOn8 | kRxReadyIrq);
    fTransport->fInput = {'h', 'i'};
    board.TickHardware(false);
    // With RTS not asserted the transport's queued bytes stay queued.
    EXPECT_EQ(board.Uart(0)->ReceiveCount(), 0);  // RTS off: the other end waits

    board.WriteWord(UMISC(), kRts);
    board.TickHardware(false);
    EXPECT_EQ(board.Uart(0)->ReceiveCount(), 2);
    EXPECT_TRUE(board.Reg32(Regs::kIPR) & Regs::kIntUART);
    // The transport ran dry: what the FIFO holds is old data until the next word read.
    EXPECT_EQ(board.ReadByte(URX()) << 8, kDataReady | kOldData);
    EXPECT_EQ(board.ReadWord(URX()), kDataReady | 'h');
    EXPECT_EQ(board.ReadWord(URX()), kDataReady | 'i');
    // With the FIFO empty, the word read keeps the last byte but drops data ready, and the UART
    // request clears.
    EXPECT_EQ(board.ReadWord(URX()), uint16_t('i'));
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntUART);
}

TEST_F(DragonballUART, VZSecondUartUsesHmarkLevels) {
    VZUart board;
    // 0x0302: receive level 3 and transmit level 2, each counted in fours as the checks below
    // show.
    board.WriteWord(HMARK, 0x0302);
    board.WriteWord(UMISC(1), kLoop);
    board.WriteWord(USTCNT(1), kOn8);
    auto rxHalf = [&] { return (board.ReadByte(URX(1)) & 0x40) != 0; };
    // 51 bytes leave 13 free; the receive half flag needs 12 or fewer free (3 x 4).
    for (int i = 0; i < 51; ++i) board.WriteWord(UTX(1), uint8_t(i));
    EXPECT_FALSE(rxHalf());  // 13 free
    board.WriteWord(UTX(1), 51);
    EXPECT_TRUE(rxHalf());   // 12 free: 3 x 4

    // Transmit half: with handshake and a transport that cannot take bytes, they wait.
    fTransport->fCanWrite = false;
    // Clearing loopback sends the bytes to the transport, which refuses them, so they pile up in
    // the transmit FIFO.
    board.WriteWord(UMISC(1), 0);
    auto txHalf = [&] { return (board.ReadByte(UTX(1)) & 0x40) != 0; };
    // Seven waiting bytes are below 2 x 4, so the transmit half flag is set; the eighth clears it.
    for (int i = 0; i < 7; ++i) board.WriteWord(UTX(1), uint8_t(i));
    EXPECT_TRUE(txHalf());   // 7 < 2 x 4
    board.WriteWord(UTX(1), 7);
    EXPECT_FALSE(txHalf());
    EXPECT_EQ(board.Uart(1)->TransmitCount(), 8);
    EXPECT_EQ(board.ReadWord(HMARK), 0x0302u);

    // UART 1 keeps half its FIFO as the levels.
    EXPECT_EQ(board.Uart(0)->FifoLevelThreshold(true), 6);
    EXPECT_EQ(board.Uart(0)->FifoLevelThreshold(false), 4);
}

// Both UARTs loop back with receive-ready interrupts on; a byte on UART 1 must raise kIntUART2
// alone before UART 0's byte raises kIntUART.
template <class Board>
void ExpectEachUartRaisesItsOwnInterrupt() {
    Board board;
    for (int n = 0; n < 2; ++n) {
        board.WriteWord(UMISC(n), kLoop);
        board.WriteWord(USTCNT(n), kOn8 | kRxReadyIrq);
    }
    board.WriteWord(UTX(1), 'x');
    EXPECT_TRUE(board.Reg32(Regs::kIPR) & Regs::kIntUART2);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntUART);
    board.WriteWord(UTX(0), 'y');
    EXPECT_TRUE(board.Reg32(Regs::kIPR) & Regs::kIntUART);
}

TEST_F(DragonballUART, EachVZAndSZUartRaisesItsOwnInterrupt) {
    ExpectEachUartRaisesItsOwnInterrupt<VZUart>();
    ExpectEachUartRaisesItsOwnInterrupt<SZUart>();
}

TEST_F(DragonballUART, SZUartsSendOnlyTheTransmitByteAndPopOnWordReads) {
    SZUart board;
    for (int n = 0; n < 2; ++n) board.WriteWord(USTCNT(n), kOn8);
    // On SZ a byte write to the flag byte sends nothing, while a low-byte write or a word write
    // sends.
    board.WriteByte(UTX(0), 'a');      // the flag byte: nothing goes out
    board.WriteByte(UTX(0) + 1, 'b');
    board.WriteWord(UTX(1), 'c');
    board.WriteByte(UTX(1) + 1, 'd');
    EXPECT_EQ(fTransport->fWrites, (std::vector<std::string>{"b", "c", "d"}));

    // A byte waiting while the receive-ready enable goes on raises UART 1's request.
    board.WriteWord(UMISC(0), kLoop);
    board.WriteWord(UTX(0), 0x5A);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntUART);
    // The byte was already waiting when the receive-ready enable came on; turning on the enable
    // raises the request.
    board.WriteWord(USTCNT(0), kOn8 | kRxReadyIrq);
    EXPECT_TRUE(board.Reg32(Regs::kIPR) & Regs::kIntUART);
    EXPECT_EQ(board.ReadByte(URX(0)) << 8, kDataReady);  // a byte read pops nothing
    EXPECT_EQ(board.ReadWord(URX(0)), kDataReady | 0x5Au);
    // After the only byte is popped, neither data ready nor old data is set.
    EXPECT_EQ(board.ReadWord(URX(0)) & (kDataReady | kOldData), 0u);
    EXPECT_FALSE(board.Reg32(Regs::kIPR) & Regs::kIntUART);
}

TEST_F(DragonballUART, MiscBitsWithoutAFlagReadZero) {
    EZUart board;
    board.WriteWord(UMISC(), 0xFFFF);
    // UMISC bits 0x0303 read back as zero.
    EXPECT_EQ(board.ReadWord(UMISC()), 0xFCFCu);
    board.WriteWord(UBAUD(), 0xFFFF);
    // UBAUD keeps only the bits in 0x2F3F.
    EXPECT_EQ(board.ReadWord(UBAUD()), 0x2F3Fu);
}

TEST_F(DragonballUART, LineTimingsCountInCycles) {
    EZUart board;
    const uint64_t c = board.fClockRate;
    board.fCycleTotal = 1000;
    // Cycle timing measures line states in cycles from fCycleTotal, which starts at 1000.
    board.SetUartCycleTiming(true);
    UART* uart = board.Uart(0);
    EXPECT_TRUE(uart->CycleTiming());

    board.WriteWord(USTCNT(), kOn8);
    board.WriteWord(UTX(), 'a');
    EXPECT_EQ(uart->LineState(), UART::kLineTransmitting);
    // 750 microseconds a byte in cycles: at 4145152 cycles a second this is 3108.
    const uint64_t byteTime = c * 750 / 1000000;
    EXPECT_EQ(uart->LineDeadline(), 1000 + byteTime);
    // At the deadline itself the line is still transmitting; it goes idle one cycle later.
    EmHAL::CallCycleConsumers(1000 + byteTime, true);
    EXPECT_EQ(uart->LineState(), UART::kLineTransmitting);
    EmHAL::CallCycleConsumers(1000 + byteTime + 1, true);
    EXPECT_EQ(uart->LineState(), UART::kLineIdle);

    // Receiving: the line stays busy 25 ms after the transport runs dry.
    board.WriteWord(UMISC(), kRts);
    fTransport->fInput = {'z'};
    // With RTS asserted the queued 'z' is taken and the line starts receiving.
    board.TickHardware(false);
    EXPECT_EQ(uart->LineState(), UART::kLineReceiving);
    EmHAL::CallCycleConsumers(5000, true);
    board.TickHardware(false);
    EXPECT_EQ(uart->LineState(), UART::kLineReceiveFinished);
    // The finished state lasts 25 ms of cycles from the tick that found the transport dry: 5000 +
    // 103628 at the default rate.
    EXPECT_EQ(uart->LineDeadline(), 5000 + c * 25000 / 1000000);
    // A guest that stops right after an instruction ends the line at once.
    board.fStopped = true;
    // The false argument together with fStopped ends the receive-finished state before its
    // deadline.
    EmHAL::CallCycleConsumers(5001, false);
    EXPECT_EQ(uart->LineState(), UART::kLineIdle);
    // The transport sees each step: to transmitting, back to idle, receiving, receive finished,
    // then idle.
    EXPECT_EQ(fTransport->fLineStates,
              (std::vector<std::pair<int, int>>{{0, 1}, {1, 0}, {0, 2}, {2, 3}, {3, 0}}));

    board.SetUartCycleTiming(false);
    EXPECT_FALSE(uart->CycleTiming());
}

TEST_F(DragonballUART, TeardownClosesTheTransports) {
    {
        EZUart board;
        // Teardown drops the UART, so Uart(0) is null afterwards.
        board.Teardown();
        EXPECT_EQ(board.Uart(0), nullptr);
    }
    // Checked after the board's scope ends, so the count covers both teardown and destruction.
    EXPECT_EQ(fTransport->fCloses, 1);
}

}  // namespace
