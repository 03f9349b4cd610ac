// The PXA SSP ports, I2C, I2S, PWM and the USB device controller stubs on the test bus.
#include <gtest/gtest.h>

#include "PxaTestSupport.h"
#include "soc/PxaDma.h"
#include "soc/PxaI2c.h"
#include "soc/PxaI2s.h"
#include "soc/PxaPwm.h"
#include "soc/PxaSsp.h"
#include "soc/PxaUdc.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// A test SoC plus a DMA controller wired to its interrupt controller and bus. The DMA registers
// are not mapped, so tests set request routing in the DMA state directly.
struct SerialRig {
    PxaTestSoc soc;
    pxaDmaState dma;
    unsigned kicks = 0;
    SerialRig() {
        pxaDmaInit(&dma, &soc.ic, soc.bus, [](void*, unsigned) {}, nullptr);
        soc.Write(kPxaIcBase + 4, 0xFFFFFFFF);
    }
    // Passed as the SSP kick callback with the rig as its context, so each kick shows up as one
    // more count.
    static void Kick(void* self, unsigned) { ++static_cast<SerialRig*>(self)->kicks; }
};

// SSP register addresses: control words at 0 and 4, status at 8 and data at 0x10.
constexpr uint32_t kSscr0 = kPxaSspBase, kSscr1 = kSscr0 + 4, kSssr = kSscr0 + 8, kSsdr = kSscr0 + 0x10;

// Sends one word with and without loopback. The word comes back only in loopback; otherwise the
// receive side gets 0. A further read then underflows.
TEST(PxaSspTest, LoopbackAndNoSlave) {
    for (bool loopback : {true, false}) {
        SCOPED_TRACE(loopback);
        SerialRig rig;
        pxaSspState* ssp = pxaSspCreate(rig.soc.bus, &rig.dma, &rig.soc.ic, SerialRig::Kick, &rig, kPxaSspBase,
                                        kPxaLineSsp, 13);
        ASSERT_NE(ssp, nullptr);
        // Request 13, the one the SSP was created with, is routed to channel 1.
        rig.dma.drcmr[13] = 0x80 | 1;
        rig.soc.Write(kSscr0, 0x0F);
        rig.soc.Write(kSscr1, loopback ? 4 : 0);
        rig.soc.Write(kSsdr, 0x1234);
        // The data write caused exactly one kick.
        EXPECT_EQ(rig.kicks, 1u);
        EXPECT_EQ(rig.soc.Read(kSssr) & 0xF3C, 0x114u) << "busy, one queued, not full";
        // The first tick moves the queued word and reports that work was done; the second has
        // nothing left and returns false.
        EXPECT_TRUE(pxaSspTick(ssp));
        EXPECT_EQ(rig.soc.Read(kSssr) & 0xF07C, 0x007Cu) << "one received, busy, transmitter drained";
        EXPECT_FALSE(pxaSspTick(ssp));
        EXPECT_EQ(rig.soc.Read(kSssr) & 0x10, 0u);
        EXPECT_EQ(rig.soc.Read(kSsdr), loopback ? 0x1234u : 0u);
        EXPECT_EQ(rig.soc.Read(kSssr) & 0xF048, 0xF000u);
        CaptureStderr();
        // The receive FIFO is now empty, so the read logs an underflow and yields 0.
        EXPECT_EQ(rig.soc.Read(kSsdr), 0u);
        EXPECT_EQ(GetCapturedStderr(), "SSP RX FIFO UNDERFLOW\n");
        pxaSspDestroy(ssp);
    }
}

// Fills the transmit FIFO past its limit and checks when the line rises against the receive
// threshold. It then overflows the receive side, clears the flag and round-trips the state into a
// second port.
TEST(PxaSspTest, FifoLimitsThresholdsAndLine) {
    SerialRig rig;
    pxaSspState* ssp =
        pxaSspCreate(rig.soc.bus, &rig.dma, &rig.soc.ic, SerialRig::Kick, &rig, kPxaSspBase, kPxaLineSsp, 13);
    rig.soc.Write(kSscr1, 4 | 2 | 1 | 3u << 6 | 1u << 10);  // loopback, both interrupts, TFT 3, RFT 1
    CaptureStderr();
    // 17 writes: 16 fit and the 17th logs the overflow.
    for (uint32_t i = 0; i < 17; ++i) rig.soc.Write(kSsdr, i);
    EXPECT_EQ(GetCapturedStderr(), "SSP TX FIFO OVERFLOW\n");
    EXPECT_EQ(rig.soc.Read(kSssr) & 0x24, 0u) << "full: no room, no service";
    EXPECT_FALSE(rig.soc.Line(kPxaLineSsp));
    pxaSspTick(ssp);
    EXPECT_FALSE(rig.soc.Line(kPxaLineSsp)) << "one received is not above RFT 1";
    // After the second tick two words have been received, which is above RFT 1, so the line rises.
    pxaSspTick(ssp);
    EXPECT_TRUE(rig.soc.Line(kPxaLineSsp));
    CaptureStderr();
    // Drains all 16 words into the receive FIFO without an overflow.
    while (pxaSspTick(ssp)) {}
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(rig.soc.Read(kSssr) & 0xF080, 0xF000u);
    // The receive FIFO still holds all 16 words, none of them read, so looping one more back
    // overflows it.
    rig.soc.Write(kSsdr, 99);
    CaptureStderr();
    pxaSspTick(ssp);
    EXPECT_EQ(GetCapturedStderr(), "SSP RX FIFO OVERFLOW\n");
    EXPECT_EQ(rig.soc.Read(kSssr) & 0x80, 0x80u);
    // Writing SSSR clears the overflow bit 7.
    rig.soc.Write(kSssr, 0);
    EXPECT_EQ(rig.soc.Read(kSssr) & 0x80, 0u);
    // A second port at the NSSP base is the load target; reading its data register afterwards
    // gives 0 and then 1, the first two looped words in order.
    pxaSspState* fresh = pxaSspCreate(rig.soc.bus, &rig.dma, &rig.soc.ic, SerialRig::Kick, &rig, kPxaNsspBase,
                                      kPxaLineNssp, 15);
    ExpectChunkRoundTrip(*ssp, *fresh, kChunkPxaSsp, 0, kChunkPxaSspWords, pxaSspSave,
                         [](pxaSspState& s, SavestateChunk* chunk) { pxaSspLoad(s, chunk); });
    EXPECT_EQ(rig.soc.Read(kPxaNsspBase + 0x10), 0u);
    EXPECT_EQ(rig.soc.Read(kPxaNsspBase + 0x10), 1u);
    uint32_t value;
    CaptureStderr();
    // Offset 0x0C cannot be read, and SSDR refuses a 2-byte read with a log line.
    EXPECT_FALSE(rig.soc.Read(kPxaSspBase + 0x0C, value));
    EXPECT_FALSE(rig.soc.Read(kSsdr, value, 2));
    EXPECT_EQ(GetCapturedStderr(), "pxaSspPrvMemAccessF: Unexpected read of 2 bytes to 0x41000010\n");
    pxaSspDestroy(ssp);
    pxaSspDestroy(fresh);
}

constexpr uint32_t kIbmr = kPxaI2cBase, kIdbr = kPxaI2cBase + 8, kIcr = kPxaI2cBase + 0x10,
                   kIsr = kPxaI2cBase + 0x18, kIsar = kPxaI2cBase + 0x20;

// With no slave on the bus, an addressed read gets no acknowledge and the final read returns 0.
// Sending again without refilling IDBR logs the empty buffer.
TEST(PxaI2cTest, NoSlaveNeverAcknowledges) {
    SerialRig rig;
    pxaI2cState* i2c = pxaI2cCreate(rig.soc.bus, &rig.soc.ic, kPxaI2cBase, kPxaLineI2c);
    ASSERT_NE(i2c, nullptr);
    EXPECT_EQ(rig.soc.Read(kIsr), 0x40u);
    EXPECT_EQ(rig.soc.Read(kIbmr), 3u);
    rig.soc.Write(kIdbr, 0x91);  // address 0x48, read
    rig.soc.Write(kIcr, 0x0140 | 1 | 8);  // enable, TX-empty interrupt, START, transfer
    EXPECT_EQ(rig.soc.Read(kIsr), 0x47u) << "read mode, no acknowledge, busy, sent";
    // The transfer bit 8 clears once the byte has gone out.
    EXPECT_EQ(rig.soc.Read(kIcr) & 8, 0u);
    EXPECT_TRUE(rig.soc.Line(kPxaLineI2c));
    // Writing 0x40 to ISR clears that status bit, and the line drops.
    rig.soc.Write(kIsr, 0x40);
    EXPECT_FALSE(rig.soc.Line(kPxaLineI2c));
    rig.soc.Write(kIcr, 0x0341 | 8 | 4 | 2);  // receive the last byte with a NAK and STOP
    EXPECT_EQ(rig.soc.Read(kIsr), 0x86u) << "byte in, NAK given, busy, read mode ended by the STOP";
    // No slave drives any data, so the received byte is 0.
    EXPECT_EQ(rig.soc.Read(kIdbr), 0u);
    CaptureStderr();
    rig.soc.Write(kIsar, 0xFF);
    EXPECT_EQ(rig.soc.Read(kIsr) & 4, 0u) << "the write after a STOP frees the unit";
    // ISAR keeps seven bits, so 0xFF reads back as 0x7F.
    EXPECT_EQ(rig.soc.Read(kIsar), 0x7Fu);
    rig.soc.Write(kIcr, 0x0040 | 8);  // a byte out, then another without refilling IDBR
    EXPECT_EQ(GetCapturedStderr(), "");
    CaptureStderr();
    rig.soc.Write(kIcr, 0x0040 | 8);
    // The second send finds IDBR empty.
    EXPECT_EQ(GetCapturedStderr(), "i2c: sending from empty buffer\n");
    EXPECT_EQ(rig.soc.Read(kIsr) & 0x42, 0x42u);
    uint32_t value;
    // IBMR cannot be written, and offset 0x0C cannot be read.
    EXPECT_FALSE(rig.soc.Write(kIbmr, 0));
    EXPECT_FALSE(rig.soc.Read(kPxaI2cBase + 0x0C, value));
    // A second unit at the power-I2C base is the load target.
    pxaI2cState* fresh = pxaI2cCreate(rig.soc.bus, &rig.soc.ic, kPxaPwrI2cBase, kPxaLinePwrI2c);
    ExpectChunkRoundTrip(*i2c, *fresh, kChunkPxaI2c, 0, kChunkPxaI2cWords, pxaI2cSave,
                         [](pxaI2cState& s, SavestateChunk* chunk) { pxaI2cLoad(s, chunk); });
    pxaI2cDestroy(i2c);
    pxaI2cDestroy(fresh);
}

constexpr uint32_t kSacr0 = kPxaI2sBase, kSasr0 = kPxaI2sBase + 0x0C, kSaimr = kPxaI2sBase + 0x14,
                   kSaicr = kPxaI2sBase + 0x18, kSadr = kPxaI2sBase + 0x80;

// Checks reset values, FIFO underrun and overrun through SADR, the SAICR clears, and which offsets
// fail.
TEST(PxaI2sTest, FifosThroughRegistersOnly) {
    SerialRig rig;
    pxaI2sState i2s;
    pxaI2sInit(&i2s, &rig.dma, &rig.soc.ic);
    memBusAddRegion(rig.soc.bus, kPxaI2sBase, kPxaI2sSize, pxaI2sPrvMemAccessF, &i2s);
    EXPECT_EQ(rig.soc.Read(kSacr0), 0x7700u);
    EXPECT_EQ(rig.soc.Read(kPxaI2sBase + 0x60), 0x1Au);
    uint32_t value;
    CaptureStderr();
    // The receive FIFO starts empty, so reading SADR fails and logs.
    EXPECT_FALSE(rig.soc.Read(kSadr, value));
    EXPECT_EQ(GetCapturedStderr(), "RX fifo underrun\n");
    rig.soc.Write(kSaimr, 0xFF);
    // SAIMR keeps only 0x78 of an 0xFF write.
    EXPECT_EQ(rig.soc.Read(kSaimr), 0x78u);
    for (uint32_t i = 0; i < 8; ++i) rig.soc.Write(kSadr, i);
    EXPECT_EQ(rig.soc.Read(kSasr0) & 0xF09, 0x801u) << "eight queued, below the level of 7 no longer";
    for (uint32_t i = 0; i < 8; ++i) rig.soc.Write(kSadr, i);
    CaptureStderr();
    // 16 words are already queued, so the 17th overruns.
    rig.soc.Write(kSadr, 16);
    EXPECT_EQ(GetCapturedStderr(), "TX fifo overrun\n");
    EXPECT_EQ(rig.soc.Read(kSasr0) & 0xF09, 0u);
    // Sets two status bits straight in the state; both lie within the SAIMR mask 0x78.
    i2s.sasr0 |= 0x60;
    rig.soc.Write(kSaicr, 0x20);
    // Writing 0x20 to SAICR clears bit 5 of SASR0 and leaves bit 6, so the line stays high until
    // 0x40 clears that bit too.
    EXPECT_EQ(rig.soc.Read(kSasr0) & 0x60, 0x40u);
    EXPECT_TRUE(rig.soc.Line(kPxaLineI2s));
    rig.soc.Write(kSaicr, 0x40);
    EXPECT_FALSE(rig.soc.Line(kPxaLineI2s));
    // SASR0 refuses writes, SAICR refuses reads, and offset 0x84, past SADR, fails.
    EXPECT_FALSE(rig.soc.Write(kSasr0, 0));
    EXPECT_FALSE(rig.soc.Read(kSaicr, value));
    EXPECT_FALSE(rig.soc.Read(kPxaI2sBase + 0x84, value));
    pxaI2sState fresh;
    pxaI2sInit(&fresh, &rig.dma, &rig.soc.ic);
    ExpectChunkRoundTrip(i2s, fresh, kChunkPxaI2s, 0, kChunkPxaI2sWords, pxaI2sSave,
                         [](pxaI2sState& s, SavestateChunk* chunk) { pxaI2sLoad(s, chunk); });
}

// The registers at 0, 4 and 8 read back what was written; offset 0xC reads 0 after a write of 7.
TEST(PxaPwmTest, RegistersHoldTheirValues) {
    SerialRig rig;
    pxaPwmState* pwm = pxaPwmCreate(rig.soc.bus, kPxaPwm0Base);
    ASSERT_NE(pwm, nullptr);
    rig.soc.Write(kPxaPwm0Base, 0x3F);
    rig.soc.Write(kPxaPwm0Base + 4, 0x12345678);
    rig.soc.Write(kPxaPwm0Base + 8, 0x3FF);
    rig.soc.Write(kPxaPwm0Base + 0xC, 7);
    EXPECT_EQ(rig.soc.Read(kPxaPwm0Base), 0x3Fu);
    EXPECT_EQ(rig.soc.Read(kPxaPwm0Base + 4), 0x12345678u);
    EXPECT_EQ(rig.soc.Read(kPxaPwm0Base + 8), 0x3FFu);
    EXPECT_EQ(rig.soc.Read(kPxaPwm0Base + 0xC), 0u);
    std::vector<uint32_t> words =
        SaveChunkWords(kChunkPxaPwm, 0, kChunkPxaPwmWords, [&](SavestateChunk* c) { pxaPwmSave(*pwm, c); });
    // The save order is offset 4, then offset 8, then the control word at offset 0.
    EXPECT_EQ(words, (std::vector<uint32_t>{0x12345678, 0x3FF, 0x3F}));
    pxaPwmState fresh{};
    ChunkOf chunk(kChunkPxaPwm, 0, words);
    pxaPwmLoad(fresh, chunk.chunk);
    EXPECT_EQ(fresh.ctrl, 0x3Fu);
    CaptureStderr();
    // A second PWM at the same base cannot claim its bus region, so it logs the address and
    // returns null.
    EXPECT_EQ(pxaPwmCreate(rig.soc.bus, kPxaPwm0Base), nullptr) << "the region is taken";
    EXPECT_EQ(GetCapturedStderr(), "cannot add PWM at 0x40b00000 to MEM\n");
    pxaPwmDestroy(pwm);
}

// Each case gives an offset, its reset value, a value written and the value read back; offsets
// marked ~0 fail both reads and writes. Offset 0 keeps eight bits (0x1FF reads 0xFF), 0x50 keeps
// 0x101 as 0x01, and 0x10, 0x58, 0x5C and 0x60 read 0 after any write.
TEST(PxaUdcTest, Pxa255RegisterTable) {
    SerialRig rig;
    pxa255UdcState udc;
    pxa255UdcInit(&udc);
    memBusAddRegion(rig.soc.bus, kPxaUdcBase, kPxaUdcSize, pxa255UdcPrvMemAccessF, &udc);
    struct Case {
        uint32_t offset, reset, written, readBack;  // readBack ~0: the access fails
    };
    const Case cases[] = {
        {0x00, 0xA0, 0x1FF, 0xFF},      {0x04, 0, 0xCAFEF00D, 0xCAFEF00D}, {0x10, 0, 5, 0},
        {0x50, 0xFF, 0x101, 0x01},      {0x54, 0xFF, 0x0F, 0x0F},          {0x58, 0, 1, 0},
        {0x5C, 0, 1, 0},                {0x60, 0, 1, 0},                   {0x08, ~0u, 1, ~0u},
        {0x30, ~0u, 1, ~0u},            {0x64, ~0u, 1, ~0u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset);
        uint32_t value = 0;
        if (c.reset == ~0u) {
            EXPECT_FALSE(rig.soc.Read(kPxaUdcBase + c.offset, value));
            EXPECT_FALSE(rig.soc.Write(kPxaUdcBase + c.offset, c.written));
            continue;
        }
        EXPECT_EQ(rig.soc.Read(kPxaUdcBase + c.offset), c.reset);
        EXPECT_TRUE(rig.soc.Write(kPxaUdcBase + c.offset, c.written));
        EXPECT_EQ(rig.soc.Read(kPxaUdcBase + c.offset), c.readBack);
    }
    pxa255UdcState fresh;
    pxa255UdcInit(&fresh);
    ExpectChunkRoundTrip(udc, fresh, kChunkPxa255Udc, 0, kChunkPxa255UdcWords, pxa255UdcSave,
                         [](pxa255UdcState& s, SavestateChunk* chunk) { pxa255UdcLoad(s, chunk); });
    // The loaded copy has the 0xFF the table left at offset 0 and the word written at offset 4.
    EXPECT_EQ(fresh.udccr, 0xFF);
    EXPECT_EQ(fresh.reg04, 0xCAFEF00Du);
}

// Runs the same register checks for the PXA270 controller on a SoC built with argument 2. It then
// does a FIFO read that halts the CPU and checks the IMC registers.
TEST(PxaUdcTest, Pxa270RegistersAndTheFifoHalt) {
    PxaTestSoc soc(2);
    pxa270UdcState udc;
    pxa270UdcInit(&udc, soc.cpu);
    memBusAddRegion(soc.bus, kPxaUdcBase, kPxaUdcSize, pxa270UdcPrvMemAccessF, &udc);
    pxaImcState imc{};
    memBusAddRegion(soc.bus, kPxaImcBase, kPxaImcSize, pxaImcPrvMemAccessF, &imc);
    struct Case {
        uint32_t offset, before, written, after;
    };
    const Case cases[] = {
        {0x000, 0x1FFE, 0x8000001D, 0x80001FE3},  // keeps 1-12, takes 0 and 31, clears 2-4 written
        {0x008, 0, 0xFFFFFFFF, 0xF800FFFF},
        {0x014, 0x55, 0xFFFFFFFF, 0x55},  // UDCFNR is read-only
        {0x018, 0, 0xFFFFFFFF, 0x10303FF},
        {0x01C, 0x10303FF, 0x3, 0x10303FC},
        {0x020, 0x30000, 0xFFFFFFFF, 0x70307FF},
        {0x024, 0, 0xFF, 3},
        {0x100, 0x191, 0x39F, 0x20E},  // UDCCSR0
        {0x104, 0x16, 0xFFFF, 0x1A8},
        {0x200, 0x40, 0x11, 0x40},
        {0x404, 0, 0xFFFFFFFF, 0x7FFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.offset);
        // Fields for these offsets are preloaded with the case's starting value; the other offsets
        // start from whatever pxa270UdcInit left.
        switch (c.offset) {
            case 0x000: udc.udccr = c.before; break;
            case 0x014: udc.udcfnr = c.before; break;
            case 0x01C: udc.udcotgisr = c.before; break;
            case 0x100: udc.udccsr[0] = uint16_t(c.before); break;
            case 0x104: udc.udccsr[1] = uint16_t(c.before); break;
            case 0x200: udc.udcbcr[0] = uint16_t(c.before); break;
        }
        EXPECT_EQ(soc.Read(kPxaUdcBase + c.offset), c.before);
        EXPECT_TRUE(soc.Write(kPxaUdcBase + c.offset, c.written));
        // For offset 0x01C, writing 3 clears bits 0 and 1, so 0x10303FF becomes 0x10303FC.
        EXPECT_EQ(soc.Read(kPxaUdcBase + c.offset), c.after);
    }
    uint32_t value;
    // Offsets 0x28 and 0x400 fail without halting the CPU; reading the endpoint FIFO at 0x308
    // below logs and halts it.
    EXPECT_FALSE(soc.Read(kPxaUdcBase + 0x28, value));
    EXPECT_FALSE(soc.Read(kPxaUdcBase + 0x400, value));
    EXPECT_FALSE(soc.cpu->halted);
    CaptureStderr();
    EXPECT_FALSE(soc.Read(kPxaUdcBase + 0x308, value));
    EXPECT_EQ(GetCapturedStderr(), "FIFO R for USB EP 2\n");
    EXPECT_TRUE(soc.cpu->halted);
    soc.Write(kPxaImcBase, 0xFFFFFFFF);
    // The IMC word at offset 0 keeps 0xFF0FFF of an all-ones write; offset 8 reads 0 and refuses
    // writes, while offset 4 accepts them.
    EXPECT_EQ(soc.Read(kPxaImcBase), 0xFF0FFFu);
    EXPECT_EQ(soc.Read(kPxaImcBase + 8), 0u);
    EXPECT_TRUE(soc.Write(kPxaImcBase + 4, 1));
    EXPECT_FALSE(soc.Write(kPxaImcBase + 8, 1));
}

}  // namespace
