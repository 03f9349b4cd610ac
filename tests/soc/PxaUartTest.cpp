// The PXA UARTs and the BCM2035 handshake on the test bus.
#include <gtest/gtest.h>

#include <deque>
#include <vector>

#include "PxaTestSupport.h"
#include "soc/PxaUart.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// kFcr and kIir share one address: writes go to FCR and reads come from IIR. kRbr is the receive
// buffer on reads, the transmit holding register on writes, and, with LCR bit 7 set, it reaches
// the divisor latch.
constexpr uint32_t kRbr = kPxaFfuartBase, kIer = kRbr + 4, kIir = kRbr + 8, kFcr = kIir, kLcr = kRbr + 0xC,
                   kMcr = kRbr + 0x10, kLsr = kRbr + 0x14, kIsr = kRbr + 0x20;

// A peer that records what the UART sends and hands over a queue of received entries.
struct ScriptedPeer {
    // Every value the UART hands to Transmit, in order, including break entries.
    std::vector<uint16_t> sent;
    std::deque<uint16_t> toReceive;
    // Returns kUartNoData once the queue is empty, so a tick with nothing queued delivers no byte.
    static uint16_t Receive(void* self) {
        auto& queue = static_cast<ScriptedPeer*>(self)->toReceive;
        if (queue.empty()) return kUartNoData;
        uint16_t value = queue.front();
        queue.pop_front();
        return value;
    }
    static void Transmit(void* self, uint16_t value) { static_cast<ScriptedPeer*>(self)->sent.push_back(value); }
};

// A UART whose kick callback counts how often it asks to be serviced. Its peer is the
// ScriptedPeer, and it is mapped at the given base on the test bus.
struct UartRig {
    PxaTestSoc soc;
    pxaUartState uart;
    ScriptedPeer peer;
    unsigned kicks = 0;
    // Defaults to the FFUART and its interrupt line.
    explicit UartRig(uint32_t base = kPxaFfuartBase, unsigned line = kPxaLineFfuart) {
        pxaUartInit(&uart, &soc.ic, line, base, [](void* self, unsigned) { ++static_cast<UartRig*>(self)->kicks; },
                    this);
        pxaUartAttach(&uart, &peer, ScriptedPeer::Receive, ScriptedPeer::Transmit, nullptr, nullptr);
        memBusAddRegion(soc.bus, base, kPxaUartSize, pxaUartPrvMemAccessF, &uart);
    }
    // UART registers are accessed one byte wide; Byte and Put check that the access succeeds.
    uint8_t Byte(uint32_t address) {
        uint32_t value = 0;
        EXPECT_TRUE(soc.Read(address, value, 1));
        return uint8_t(value);
    }
    void Put(uint32_t address, uint8_t value) { EXPECT_TRUE(soc.Write(address, value, 1)); }
    void Ticks(unsigned count) {
        for (unsigned i = 0; i < count; ++i) pxaUartTick(&uart);
    }
};

TEST(PxaUartTest, SixtyFiveBytesIntoAFullTransmitterKeepSixtyFour) {
    UartRig rig;
    // 0x07 enables the FIFOs and resets both of them.
    rig.Put(kFcr, 0x07);
    // With the transmitter idle, the first byte goes straight to the shift register and causes one
    // kick. LSR then shows 0x20 without 0x40, because the shifter is busy.
    rig.Put(kRbr, 0xAA);  // straight to the shift register
    EXPECT_EQ(rig.kicks, 1u);
    EXPECT_EQ(rig.Byte(kLsr) & 0x60, 0x20);
    for (unsigned i = 0; i < 65; ++i) {
        rig.Put(kRbr, uint8_t(i));
        // LSR bit 5 stays set while at most 32 bytes are queued and clears at 33.
        if (i == 31) {
            EXPECT_EQ(rig.Byte(kLsr) & 0x20, 0x20) << "32 queued";
        }
        if (i == 32) {
            EXPECT_EQ(rig.Byte(kLsr) & 0x20, 0) << "33 queued";
        }
    }
    // Writes made while the transmitter is already busy cause no further kick.
    EXPECT_EQ(rig.kicks, 1u);
    // pxaUartTick returns true while work remains, so this drains everything.
    while (pxaUartTick(&rig.uart)) {}
    ASSERT_EQ(rig.peer.sent.size(), 65u);
    EXPECT_EQ(rig.peer.sent[0], 0xAA);
    // Of the 65 queued writes, only 0 to 63 arrive: the 65th is dropped on a full 64-entry FIFO.
    for (unsigned i = 0; i < 64; ++i) EXPECT_EQ(rig.peer.sent[1 + i], i);
    EXPECT_EQ(rig.Byte(kLsr) & 0x60, 0x60);
}

TEST(PxaUartTest, InterruptIdentificationAndLineStatus) {
    struct Case {
        const char* name;
        uint8_t fcr, ier;
        std::vector<uint16_t> received;
        uint8_t iir, lsr;
    };
    // Received entries carry flags above the data byte: 0x200 parity, 0x400 framing, 0x800 break.
    // In IIR, 0xC0 shows the FIFOs enabled. In LSR, 0x01 is data ready, 0x02 overrun, 0x04 parity,
    // 0x08 framing, 0x10 break and 0x80 an error somewhere in the FIFO.
    const Case cases[] = {
        {"nothing enabled", 0, 0, {}, 0x01, 0x60},
        {"transmitter empty", 0, 0x02, {}, 0x02, 0x60},
        {"data ready", 0, 0x01, {'a'}, 0x04, 0x61},
        {"data beats transmitter", 0, 0x03, {'a'}, 0x04, 0x61},
        {"overrun", 0, 0x00, {'a', 'b'}, 0x01, 0x63},
        {"parity error", 0, 0x05, {0x200 | 'a'}, 0x06, 0x65},
        {"framing error unreported", 0, 0x01, {0x400 | 'a'}, 0x04, 0x69},
        {"fifo: below the trigger", 0x41, 0x01, {'a'}, 0xC1, 0x61},
        {"fifo: at the trigger of 8", 0x41, 0x01, {'1', '2', '3', '4', '5', '6', '7', '8'}, 0xC4, 0x61},
        {"fifo: a break behind the head", 0x01, 0x05, {'a', 0x800}, 0xC6, 0xE1},
        {"fifo: the head's break", 0x01, 0x01, {0x800}, 0xC4, 0x71},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UartRig rig;
        if (c.fcr) rig.Put(kFcr, c.fcr);
        rig.Put(kIer, c.ier);
        rig.peer.toReceive.assign(c.received.begin(), c.received.end());
        // One tick per queued entry, so each entry is received exactly once.
        rig.Ticks(unsigned(c.received.size()));
        EXPECT_EQ(rig.Byte(kIir), c.iir);
        EXPECT_EQ(rig.Byte(kLsr), c.lsr);
    }
}

TEST(PxaUartTest, ReadingEmptiesTheReceiverInOrder) {
    UartRig rig;
    rig.Put(kFcr, 0x01);
    rig.Put(kIer, 0x01);
    rig.peer.toReceive = {'x', 'y'};
    rig.Ticks(2);
    EXPECT_EQ(rig.Byte(kRbr), 'x');
    // Data ready stays set while 'y' is still waiting.
    EXPECT_EQ(rig.Byte(kLsr) & 1, 1);
    EXPECT_EQ(rig.Byte(kRbr), 'y');
    EXPECT_EQ(rig.Byte(kLsr) & 1, 0);
    EXPECT_EQ(rig.Byte(kIir), 0xC1);
    // Reading an empty receiver returns 0.
    EXPECT_EQ(rig.Byte(kRbr), 0) << "nothing ready";
}

TEST(PxaUartTest, CharacterTimeoutAfterFourIdleTicks) {
    UartRig rig;
    rig.Put(kFcr, 0x41);  // trigger 8: one byte never reaches it
    rig.Put(kIer, 0x01);
    // Ten ticks with nothing received raise no time-out: the count only starts once a byte is
    // waiting.
    rig.Ticks(10);
    EXPECT_EQ(rig.Byte(kIir), 0xC1) << "no data, no time-out";
    rig.peer.toReceive = {'z'};
    rig.Ticks(1);
    for (unsigned idle = 1; idle <= 4; ++idle) {
        rig.Ticks(1);
        // The time-out shows as 0xCC on the fourth tick after the byte arrived and not before.
        EXPECT_EQ(rig.Byte(kIir), idle < 4 ? 0xC1 : 0xCC) << idle;
    }
    EXPECT_EQ(rig.Byte(kRbr), 'z');
    // Reading the byte clears the time-out.
    EXPECT_EQ(rig.Byte(kIir), 0xC1);
}

TEST(PxaUartTest, LineNeedsOut2WithoutLoopback) {
    // Only OUT2 (0x08) without loopback (0x10) raises the interrupt line. In every case IIR still
    // reports the pending transmitter-empty interrupt.
    for (uint8_t mcr : {0x00, 0x08, 0x18, 0x10}) {
        SCOPED_TRACE(mcr);
        UartRig rig;
        rig.Put(kMcr, mcr);
        rig.Put(kIer, 0x02);  // transmitter empty is pending at once
        EXPECT_EQ(rig.Byte(kIir), 0x02);
        EXPECT_EQ(rig.soc.Line(kPxaLineFfuart), mcr == 0x08);
    }
}

TEST(PxaUartTest, RegisterWritesAndRefusals) {
    UartRig rig;
    // DLAB on: the next two writes go to the divisor latch instead of THR and IER, so they read
    // back as written and start no transmission.
    rig.Put(kLcr, 0x80);
    rig.Put(kRbr, 0x12);
    rig.Put(kIer, 0x34);
    EXPECT_EQ(rig.Byte(kRbr), 0x12);
    EXPECT_EQ(rig.Byte(kIer), 0x34);
    EXPECT_EQ(rig.kicks, 0u) << "divisor latch, not THR";
    rig.Put(kLcr, 0x40);  // break on
    // With DLAB off again, kIer reads 0x60 here.
    EXPECT_EQ(rig.Byte(kIer), 0x60);
    // Ending the break queues one kUartBreak entry, which goes out on the next tick.
    rig.Put(kLcr, 0x00);  // break off: a break character is sent
    rig.Ticks(1);
    EXPECT_EQ(rig.peer.sent, std::vector<uint16_t>{kUartBreak});

    CaptureStderr();
    rig.Put(kIsr, 0x01);
    uint32_t value = 0x55;
    // The 2-byte write is refused and logged but reports success, and it does not halt the core.
    EXPECT_TRUE(rig.soc.Write(kRbr, value, 2)) << "a refused width still succeeds";
    EXPECT_FALSE(rig.soc.cpu->halted);
    // Bit 7 of IER, DMA, is refused: the refusal is logged, the core is halted, and the bit reads
    // back as 0.
    rig.Put(kIer, 0xE0);
    std::string err = GetCapturedStderr();
    EXPECT_NE(err.find("UART: IrDA mode set on UART\n"), std::string::npos);
    EXPECT_NE(err.find("pxaUartPrvMemAccessF: Unexpected write of 2 bytes to 0x40100000\n"), std::string::npos);
    EXPECT_NE(err.find("pxaUART: DMA mode cannot be enabled\n"), std::string::npos);
    EXPECT_TRUE(rig.soc.cpu->halted);
    EXPECT_EQ(rig.Byte(kIer) & 0x80, 0);
    // None of the refused writes sent anything beyond the break.
    EXPECT_EQ(rig.peer.sent.size(), 1u);
}

TEST(PxaUartTest, ChunkRoundTrip) {
    UartRig rig;
    rig.Put(kFcr, 0x81);
    rig.Put(kIer, 0x05);
    rig.Put(kMcr, 0x08);
    // Byte 1 goes to the shift register and 2 to 4 are queued. The two ticks below send 1 and 2
    // and receive 'p' and the parity-flagged 'q'.
    for (uint8_t byte : {1, 2, 3, 4}) rig.Put(kRbr, byte);
    rig.peer.toReceive = {'p', 0x200 | 'q', 'r'};
    rig.Ticks(2);
    UartRig fresh;
    ExpectChunkRoundTrip(rig.uart, fresh.uart, kChunkPxaFfuart, 0, kChunkPxaUartWords, pxaUartSave,
                         [](pxaUartState& uart, SavestateChunk* chunk) { pxaUartLoad(uart, chunk); });
    // After load, the parity error in the FIFO shows as a line-status interrupt. The line is
    // raised because IER has line status enabled and MCR has OUT2.
    EXPECT_EQ(fresh.Byte(kIir), 0xC6);
    EXPECT_TRUE(fresh.soc.Line(kPxaLineFfuart));
    EXPECT_EQ(fresh.Byte(kRbr), 'p');
    while (pxaUartTick(&fresh.uart)) {}
    EXPECT_EQ(fresh.peer.sent, (std::vector<uint16_t>{3, 4})) << "1 and 2 went out on the two ticks before";
}

// The host's side of the BCM2035 firmware-upload handshake, timed in emulated ns.
TEST(PxaUartTest, Bcm2035Handshake) {
    // The HWUART at its own base and line, whose peer is the chip attached below.
    UartRig rig(kPxaHwuartBase, kPxaLineHwuart);
    bcm2035State chip;
    bcm2035Init(&chip, &rig.soc);
    bcm2035Attach(&chip, &rig.uart);
    constexpr uint32_t kHwRbr = kPxaHwuartBase, kHwFcr = kHwRbr + 8, kHwLsr = kHwRbr + 0x14;
    // Enables and resets the FIFOs, so the four command bytes queue behind each other.
    rig.Put(kHwFcr, 0x07);
    CaptureStderr();
    for (uint8_t byte : {0x01, 0x2E, 0xFC, 0x00}) rig.Put(kHwRbr, byte);
    std::vector<std::pair<uint8_t, uint64_t>> answers;
    uint64_t commandDone = 0;
    bool busy = true;
    // Each pass is one service period of emulated time, up to 0.4 s in total.
    while (rig.soc.now < 400000000) {
        busy = pxaUartTick(&rig.uart);
        // Records the first period in which the chip reads state 1; the wait before the first
        // answer is measured from here.
        if (!commandDone && chip.state == 1) commandDone = rig.soc.now;
        while (rig.Byte(kHwLsr) & 1) answers.push_back({rig.Byte(kHwRbr), rig.soc.now});
        // Stops only once at least one answer has arrived and the UART is idle. Without the answer
        // check, idle periods during the chip's wait would end the loop early.
        if (!busy && !answers.empty()) break;
        rig.soc.now += kPxaServicePeriodNs;
    }
    std::string err = GetCapturedStderr();
    EXPECT_FALSE(busy);
    EXPECT_EQ(chip.state, 0);
    ASSERT_EQ(answers.size(), 9u);
    const uint8_t expected[] = {0x04, 0x0E, 0x04, 0x01, 0x2E, 0xFC, 0x00, 0xFF, 0xFF};
    for (unsigned i = 0; i < 9; ++i) EXPECT_EQ(answers[i].first, expected[i]) << i;
    // Each byte leaves the chip on its own service tick; the waits are the chip's.
    EXPECT_GE(answers[0].second - commandDone, 10000000u);
    EXPECT_LT(answers[0].second - commandDone, 10000000u + 2 * kPxaServicePeriodNs);
    // Bytes 0 to 6 leave on consecutive periods, one each.
    EXPECT_EQ(answers[6].second - answers[0].second, 6 * kPxaServicePeriodNs);
    // The chip waits at least 150 ms before the two 0xFF bytes.
    EXPECT_GE(answers[7].second - answers[6].second, 150000000u);
    EXPECT_LT(answers[7].second - answers[6].second, 150000000u + 2 * kPxaServicePeriodNs);
    EXPECT_EQ(err,
              "BCM2035: upload command received\n"
              "BCM2035: sending EnterUpload response\n"
              "BCM2035: response sent off\n"
              "BCM2035: sending ACK\n"
              "BCM2035: ACK sent off\n"
              "BCM2035: resetting state machine\n");
}

TEST(PxaUartTest, Bcm2035MismatchRestartsAndChunk) {
    PxaTestSoc soc;
    bcm2035State chip;
    bcm2035Init(&chip, &soc);
    // The third byte mismatches and the match restarts. The final position of 0 shows that the
    // bytes after the mismatch did not start a new match.
    for (uint8_t byte : {0x01, 0x2E, 0x01, 0x2E, 0xFC}) bcm2035Transmit(&chip, byte);
    EXPECT_EQ(chip.position, 0u) << "a mismatch starts over from the first byte";
    EXPECT_FALSE(bcm2035Busy(&chip));
    CaptureStderr();
    for (uint8_t byte : {0x01, 0x2E, 0xFC, 0x00}) bcm2035Transmit(&chip, byte);
    // At 10 ms of emulated time, one step starts the response, whose first two bytes are 0x04 and
    // 0x0E, as in the handshake.
    soc.now = 10000000;
    bcm2035Step(&chip);
    EXPECT_EQ(bcm2035Receive(&chip), 0x04);
    EXPECT_EQ(bcm2035Receive(&chip), 0x0E);
    GetCapturedStderr();
    bcm2035State fresh;
    bcm2035Init(&fresh, &soc);
    ExpectChunkRoundTrip(chip, fresh, kChunkBcm2035, 0, kChunkBcm2035Words, bcm2035Save,
                         [](bcm2035State& c, SavestateChunk* chunk) { bcm2035Load(c, chunk); });
    // The saved position continues at the third byte of the response, 0x04.
    EXPECT_EQ(bcm2035Receive(&fresh), 0x04) << "the sequence is chosen again from the state";
    // A position past its sequence is refused; the chip keeps its state.
    CaptureStderr();
    // The first word packs position 2 above bit 8 with kBcmSending in the low byte.
    ChunkOf bad(kChunkBcm2035, 0, {2u << 8 | kBcmSending, 7, 9, 0, 0, 0, 0});
    bcm2035Load(fresh, bad.chunk);
    EXPECT_EQ(GetCapturedStderr(), "BCM2035: saved state refused\n");
    // The refused load leaves fresh at the fourth response byte, 0x01.
    EXPECT_EQ(bcm2035Receive(&fresh), 0x01);
}

}  // namespace
