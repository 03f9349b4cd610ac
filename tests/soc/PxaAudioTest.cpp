// The PXA AC97 controller with its audio tick, and the WM9712L codec and digitiser behind it.
#include <gtest/gtest.h>

#include "PxaTestSupport.h"
#include "soc/AudioQueue.h"
#include "soc/PxaAc97.h"
#include "soc/PxaDma.h"
#include "soc/PxaGpio.h"
#include "soc/Wm9712l.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Register addresses as offsets from kPxaAc97Base: POCR at 0, POSR at 0x10, GSR at 0x1C, CAR at
// 0x20, PCDR at 0x40, MCDR at 0x60, MODR at 0x140, and the primary codec's window from 0x200.
constexpr uint32_t kPocr = kPxaAc97Base, kGsr = kPxaAc97Base + 0x1C, kCar = kPxaAc97Base + 0x20,
                   kPosr = kPxaAc97Base + 0x10, kPcdr = kPxaAc97Base + 0x40, kMcdr = kPxaAc97Base + 0x60,
                   kModr = kPxaAc97Base + 0x140, kPrimaryCodec = kPxaAc97Base + 0x200;
// Codec registers are 16 bits wide and sit two bytes apart, so register 0x7C maps to kPrimaryCodec
// + 0xF8.
constexpr uint32_t Codec(uint32_t reg) { return kPrimaryCodec + reg * 2; }

// One controller wired to DMA, GPIO and the codec. The constructor order matters: the controller
// takes the DMA state, and the codec takes the GPIO bank and the controller, so each is
// initialised before the next uses it.
struct AudioRig {
    PxaTestSoc soc;
    pxaDmaState dma;
    pxaGpioState gpio;
    pxaAc97State ac97;
    wm9712lState codec;
    AudioRig() {
        // The DMA kick callback does nothing here, because no test in this file counts kicks.
        pxaDmaInit(&dma, &soc.ic, soc.bus, [](void*, unsigned) {}, nullptr);
        pxaGpioInit(&gpio, &soc.ic, 0);
        pxaAc97Init(&ac97, &dma, &soc.ic);
        // The codec drives kWm9712lPenPin through the GPIO state and is given the controller, so
        // its continuous conversions can land in the controller's modem-in FIFO.
        wm9712lInit(&codec, &gpio, kWm9712lPenPin, &ac97);
        // From here on, accesses in the codec window reach wm9712lRegRead and wm9712lRegWrite with
        // the codec as context.
        pxaAc97AttachCodec(&ac97, wm9712lRegRead, wm9712lRegWrite, &codec);
        // Until this region is mapped, the test bus does not route soc.Read and soc.Write at
        // kPxaAc97Base to the controller.
        memBusAddRegion(soc.bus, kPxaAc97Base, kPxaAc97Size, pxaAC97PrvMemAccessF, &ac97);
        // Every rig sets each bit of the interrupt controller's word at offset 4 before any Line
        // check.
        soc.Write(kPxaIcBase + 4, 0xFFFFFFFF);
    }
    // Codec registers read through the controller: the second read gives the value.
    uint32_t CodecRead(uint32_t reg) {
        // A codec read answers with the value latched by the previous read and latches the new
        // one, so this first read loads reg and the second returns it.
        soc.Read(Codec(reg));
        return soc.Read(Codec(reg));
    }
    // The pen pin lies in GPIO bank 1, so its bit within that bank is the pin number minus 32.
    bool PenPin() const { return (gpio.banks[1].input >> (kWm9712lPenPin - 32)) & 1; }
    // Passes the flags straight to the controller's tick, with the codec's digitiser step as
    // callback. The returned value is the one the rest-and-skip cases check.
    uint32_t Tick(AudioQueue* queue = nullptr, bool enabled = true, bool backpressure = false, bool injecting = false) {
        return pxaAc97AudioTick(&ac97, queue, enabled, backpressure, injecting, wm9712lDigitiserStep, &codec);
    }
};

// CAR reads 0 while the link is free and 1 once a read has claimed it. A codec access frees it
// again. Writing 1 keeps it claimed, and writing 0 frees it.
TEST(PxaAc97Test, CodecAccessRegister) {
    AudioRig rig;
    EXPECT_EQ(rig.soc.Read(kCar), 0u);
    EXPECT_EQ(rig.soc.Read(kCar), 1u);
    rig.soc.Read(Codec(0x7C));
    EXPECT_EQ(rig.soc.Read(kCar), 0u) << "a codec access frees the link";
    EXPECT_EQ(rig.soc.Read(kCar), 1u);
    EXPECT_TRUE(rig.soc.Write(kCar, 1));
    EXPECT_EQ(rig.soc.Read(kCar), 1u) << "writing bit 0 set keeps it";
    EXPECT_TRUE(rig.soc.Write(kCar, 0));
    EXPECT_EQ(rig.soc.Read(kCar), 0u);
}

// Trace of the latch: the first read of 0x7C returns the empty 0 and latches 0x574D. Reading 0x7E
// then returns 0x574D and latches 0x4C12, which the next read of 0x7E returns. The halfword read
// of 0x0A still returns 0x4C12.
TEST(PxaAc97Test, CodecReadsAnswerOneBehind) {
    AudioRig rig;
    EXPECT_EQ(rig.soc.Read(Codec(0x7C)), 0u) << "the empty latch";
    EXPECT_EQ(rig.soc.Read(Codec(0x7E)), 0x574Du) << "0x7C's value";
    EXPECT_EQ(rig.soc.Read(Codec(0x7E)), 0x4C12u);
    uint32_t half = 0;
    EXPECT_TRUE(rig.soc.Read(Codec(0x0A), half, 2));
    EXPECT_EQ(half, 0x4C12u);
    // GSR shows 0x100 together with bit 18, the read-completion flag that holds the AC97 line up.
    EXPECT_EQ(rig.soc.Read(kGsr), 0x100u | 1u << 18);
    EXPECT_TRUE(rig.soc.Line(kPxaLineAc97)) << "read completion";
    // Writing bit 18 back clears it and drops the line.
    rig.soc.Write(kGsr, 1u << 18);
    EXPECT_FALSE(rig.soc.Line(kPxaLineAc97));
    rig.soc.Write(Codec(0x18), 0x1234);
    EXPECT_EQ(rig.soc.Read(kGsr), 0x100u) << "the codec's writes never report completion";
    EXPECT_EQ(rig.CodecRead(0x18), 0x1234u);
    // The secondary interfaces have nothing behind them: their latch stays 0.
    EXPECT_EQ(rig.soc.Read(kPxaAc97Base + 0x37C), 0u);
    EXPECT_EQ(rig.soc.Read(kPxaAc97Base + 0x57C), 0u);
}

// DRCMR 12 with bit 7 set maps the PCM-out request to channel 3. The FIFO holds 16 words and
// raises its request while it holds seven or fewer.
TEST(PxaAc97Test, PcmOutFifoOverrunAndRequests) {
    AudioRig rig;
    rig.dma.drcmr[12] = 0x80 | 3;  // PCM out on channel 3
    auto requested = [&rig] { return (rig.dma.channels[3].dcsr & kDcsrRequestPending) != 0; };
    for (uint32_t i = 0; i < 16; ++i) {
        rig.soc.Write(kPcdr, 0x10000 + i);
        // i + 1 is the fill after the write. Fills one to seven keep the request up; the eighth
        // write (fill 8) drops it.
        EXPECT_EQ(requested(), i + 1 <= 7) << i;
    }
    EXPECT_EQ(rig.soc.Read(kPosr), 0u);
    rig.soc.Write(kPcdr, 0xDEAD);
    // The seventeenth write finds the FIFO full and sets POSR bit 4, but the line stays low until
    // POCR enables overrun interrupts.
    EXPECT_EQ(rig.soc.Read(kPosr), 0x10u) << "the seventeenth sets the overrun";
    EXPECT_FALSE(rig.soc.Line(kPxaLineAc97));
    rig.soc.Write(kPocr, 0x08);  // overrun interrupts
    EXPECT_TRUE(rig.soc.Line(kPxaLineAc97));
    // POSR is write-one-to-clear, and clearing it drops the line again.
    rig.soc.Write(kPosr, 0x10);
    EXPECT_FALSE(rig.soc.Line(kPxaLineAc97));
    AudioQueue queue;
    // Each tick moves one FIFO word to the queue. Seventeen ticks on 16 words yield the 16 samples
    // plus one zero.
    for (int i = 0; i < 17; ++i) rig.Tick(&queue);
    uint32_t frames[32];
    ASSERT_EQ(audioQueuePop(&queue, frames, 32), 17u);
    for (uint32_t i = 0; i < 16; ++i) EXPECT_EQ(frames[i], 0x10000 + i);
    EXPECT_EQ(frames[16], 0u) << "an empty FIFO plays silence";
    // Once the FIFO is empty, the request is raised again.
    EXPECT_TRUE(requested());
}

// Tick cases. With backpressure while enabled, the tick answers 0 but still pops. Disabled with
// backpressure, it answers 1. While injecting, it leaves the PCM-out word in place. Each pop also
// puts one word into the mic-in FIFO.
TEST(PxaAc97Test, AudioTickRestsAndSkips) {
    struct Case {
        bool enabled, backpressure, injecting;
        uint32_t answer;
        bool popped;
    };
    const Case cases[] = {
        {true, false, false, 1, true},
        {true, true, false, 0, true},
        {false, true, false, 1, true},
        {true, false, true, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.enabled << c.backpressure << c.injecting);
        AudioRig rig;
        AudioQueue queue;
        rig.soc.Write(kPcdr, 0xABCD);
        EXPECT_EQ(rig.Tick(&queue, c.enabled, c.backpressure, c.injecting), c.answer);
        EXPECT_EQ(queue.count, c.popped ? 1u : 0u);
        EXPECT_EQ(rig.ac97.fifos[kAc97PcmOut].count, c.popped ? 0u : 1u);
        EXPECT_EQ(rig.ac97.fifos[kAc97MicIn].count, c.popped ? 1u : 0u);
    }
    AudioRig rig;
    rig.soc.Write(kPcdr, 1);
    // A null queue still drains the PCM-out FIFO.
    rig.Tick(nullptr);
    EXPECT_EQ(rig.ac97.fifos[kAc97PcmOut].count, 0u) << "without a queue samples are still taken";
}

// A byte read of POCR is refused with a stderr line. The MCDR write is refused without one, since
// only the read's line is expected.
TEST(PxaAc97Test, RefusalsAndChunk) {
    AudioRig rig;
    CaptureStderr();
    uint32_t value = 0;
    EXPECT_FALSE(rig.soc.Read(kPocr, value, 1));
    EXPECT_FALSE(rig.soc.Write(kMcdr, 5));
    EXPECT_EQ(GetCapturedStderr(), "pxaAC97PrvMemAccessF: Unexpected read of 1 bytes to 0x40500000\n");
    // Reading the empty MCDR gives 0 and sets bit 4 at offset 0x18.
    EXPECT_EQ(rig.soc.Read(kMcdr), 0u);
    EXPECT_EQ(rig.soc.Read(kPxaAc97Base + 0x18), 0x10u) << "microphone-in underrun";
    rig.soc.Write(kPocr, 0xFF);
    rig.soc.Write(kPxaAc97Base + 0x0C, 0xFFFFFFFF);
    for (uint32_t i = 0; i < 5; ++i) rig.soc.Write(kPcdr, i * 3);
    rig.soc.Write(kModr, 9);
    rig.soc.Read(Codec(0x7C));
    rig.soc.Read(kCar);
    // POCR was written 0xFF but reads 0x0E, so only bits 1 to 3 are kept.
    EXPECT_EQ(rig.soc.Read(kPocr), 0x0Eu);
    AudioRig fresh;
    // The loader is wrapped in a lambda taking the state and the chunk. Five PCM words, MODR, the
    // codec latch and the claimed CAR are all in the state being saved.
    ExpectChunkRoundTrip(rig.ac97, fresh.ac97, kChunkPxaAc97, 0, kChunkPxaAc97Words, pxaAc97Save,
                         [](pxaAc97State& ac97, SavestateChunk* chunk) { pxaAc97Load(ac97, chunk); });
    // The latch loaded by the Codec(0x7C) read came through the chunk.
    EXPECT_EQ(fresh.soc.Read(Codec(0x7E)), 0x574Du) << "the latch came along";
    EXPECT_EQ(fresh.ac97.fifos[kAc97PcmOut].count, 5u);
}

TEST(Wm9712lTest, Registers) {
    AudioRig rig;
    struct Case {
        uint32_t reg, value;
    };
    const Case fixed[] = {{0x00, 0x6174}, {0x28, 0x0405}, {0x7C, 0x574D}, {0x7E, 0x4C12},
                          {0x0A, 0xC008}, {0x2C, 0xBB80}, {0x56, 0xF83E}, {0x58, 0x8}, {0x76, 0}};
    // Reset values, each read through the latch.
    for (const Case& c : fixed) EXPECT_EQ(rig.CodecRead(c.reg), c.value) << std::hex << c.reg;
    CaptureStderr();
    uint16_t value = 0;
    // Direct calls bypass the controller. A read of the unknown register 0x40 fails and logs.
    EXPECT_FALSE(wm9712lRegRead(&rig.codec, 0x40, &value));
    EXPECT_FALSE(wm9712lRegWrite(&rig.codec, 0x00, 0x1111));
    EXPECT_FALSE(wm9712lRegWrite(&rig.codec, 0x40, 0x2222));
    // Register 0x02 accepts the write silently, yet the call still returns false.
    EXPECT_FALSE(wm9712lRegWrite(&rig.codec, 0x02, 0x3333)) << "writes never report completion";
    // Each write line prints the value first, then the register.
    EXPECT_EQ(GetCapturedStderr(),
              "unknown reg read [0x0040]\n"
              "unknown reg wri [0x1111] -> [0x0000]\n"
              "unknown reg wri [0x2222] -> [0x0040]\n");
    // The refused write left register 0x00 at its reset value.
    EXPECT_EQ(rig.CodecRead(0x00), 0x6174u);
    EXPECT_EQ(rig.CodecRead(0x02), 0x3333u);
}

// A pen at (x, y) gives X input 10x + 280, Y input 7y + 210 and pressure 1000. For (0, 0) that is
// 280, 210 and 1000.
TEST(Wm9712lTest, PenAndItsPin) {
    AudioRig rig;
    wm9712lSetPen(&rig.codec, 0, 0);
    EXPECT_EQ(rig.codec.inputs[1], 280u);
    EXPECT_EQ(rig.codec.inputs[2], 210u);
    EXPECT_EQ(rig.codec.inputs[3], 1000u);
    EXPECT_FALSE(rig.PenPin()) << "0x56 starts with bit 3 set";
    // Before any conversion, 0x7A holds only bit 15.
    EXPECT_EQ(rig.CodecRead(0x7A), 0x8000u);
    rig.soc.Write(Codec(0x56), 0);
    EXPECT_TRUE(rig.PenPin());
    rig.soc.Write(Codec(0x56), 0x0008);
    EXPECT_FALSE(rig.PenPin()) << "0x56 bit 3 holds the pin low";
    // The pin does not rise here while 0x56 bit 3 is still set. It rises on the next 0x56 write of
    // 0.
    wm9712lSetPen(&rig.codec, 100, 100);
    EXPECT_FALSE(rig.PenPin());
    rig.soc.Write(Codec(0x56), 0);
    EXPECT_TRUE(rig.PenPin());
    // Lifting the pen with (-1, -1) drops the pin, sets X to 0x3FFF and pressure to 0.
    wm9712lSetPen(&rig.codec, -1, -1);
    EXPECT_FALSE(rig.PenPin());
    EXPECT_EQ(rig.codec.inputs[1], 0x3FFFu);
    EXPECT_EQ(rig.codec.inputs[3], 0u);
    wm9712lSetPen(&rig.codec, 3500, 10);  // 10x + 280 beyond a signed 16-bit value
    EXPECT_FALSE(rig.codec.penDown);
}

// 0x76 bits 12 to 14 choose the source; X, Y and pressure come out in turn with their source code
// in bits 12 to 14. For pen (20, 30): 10·20 + 280 = 480, and 7·30 + 210 = 420.
TEST(Wm9712lTest, PolledCoordinateConversions) {
    AudioRig rig;
    wm9712lSetPen(&rig.codec, 20, 30);
    rig.soc.Write(Codec(0x78), 0x0200);  // wait for each read-back
    rig.soc.Write(Codec(0x76), 0x8000 | 0x0800 | 3u << 12);  // start, coordinates, then pressure
    const uint32_t expected[] = {0x1000 | 480, 0x2000 | 420, 0x3000 | 1000};
    for (uint32_t conversion : expected) {
        rig.Tick();
        // The second tick in each pair makes no conversion, so each expected value is the single
        // conversion made since the last read.
        rig.Tick();  // waits: the data-ready flag is still set
        EXPECT_EQ(rig.CodecRead(0x7A), 0x8000 | conversion);
    }
    // After the sequence ends, the start bit reads back clear.
    EXPECT_EQ(rig.CodecRead(0x76) & 0x8000, 0u) << "the start bit clears";
    rig.Tick();
    // A further tick leaves 0x7A holding the last pressure result.
    EXPECT_EQ(rig.CodecRead(0x7A), 0x8000u | 0x3000 | 1000) << "no new conversion";
}

// Continuous conversions land in the modem-in FIFO. For pen (10, 10), X is 380 and Y is 280,
// carried under 0x9000 and 0xA000. With 0x78 bit 11 and the pen up, nothing comes. Without it,
// zero-valued X and Y words alternate. 0x76 bit 0 set yields nothing.
TEST(Wm9712lTest, ContinuousConversionsIntoModemIn) {
    struct Case {
        const char* name;
        uint16_t control, control2;
        bool pen;
        std::vector<uint32_t> samples;
    };
    const Case cases[] = {
        {"pen-down coordinates", 0x0C08, 0x0800, true, {0x9000 | 380, 0xA000 | 280}},
        {"pen up waits for the pen", 0x0C08, 0x0800, false, {}},
        {"pen never down, no wait", 0x0C08, 0x0000, false, {0x1000, 0x2000, 0x1000}},
        {"one source on demand", 0xE008, 0, false, {0x6000 | 0x6C9}},
        {"slot bits hold it", 0x8809, 0, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AudioRig rig;
        if (c.pen) wm9712lSetPen(&rig.codec, 10, 10);
        rig.soc.Write(Codec(0x78), c.control2);
        rig.soc.Write(Codec(0x76), c.control);
        // One tick per expected sample, and a single tick when none are expected, so a stray
        // sample would be caught.
        for (size_t i = 0; i < c.samples.size(); ++i) rig.Tick();
        if (c.samples.empty()) rig.Tick();
        std::vector<uint32_t> samples;
        uint32_t sample;
        while (pxaAc97FifoPop(&rig.ac97, kAc97ModemIn, &sample)) samples.push_back(sample);
        EXPECT_EQ(samples, c.samples);
    }
}

// Pen at (5, 5) with source 5: one tick takes X and queues two more.
TEST(Wm9712lTest, ChunkRoundTripAndPenUpAfterRestore) {
    AudioRig rig;
    wm9712lSetPen(&rig.codec, 5, 5);
    rig.soc.Write(Codec(0x76), 0x8000 | 0x0800 | 5u << 12);
    rig.soc.Write(Codec(0x1A), 0x1234);
    rig.Tick();
    ASSERT_EQ(rig.codec.queuedCount, 2u);
    AudioRig fresh;
    // Fresh's pen is down before the load; the restore must lift it.
    wm9712lSetPen(&fresh.codec, 1, 1);
    ExpectChunkRoundTrip(rig.codec, fresh.codec, kChunkWm9712l, 0, kChunkWm9712lWords, wm9712lSave,
                         [](wm9712lState& codec, SavestateChunk* chunk) { wm9712lLoad(codec, chunk); });
    // After the restore the pen is up: the pin is low and X is 0x3FFF.
    EXPECT_FALSE(fresh.PenPin());
    EXPECT_EQ(fresh.codec.inputs[1], 0x3FFFu);
    EXPECT_EQ(fresh.CodecRead(0x1A), 0x1234u);
    // 330 = 10·5 + 280 was converted before the save.
    EXPECT_EQ(fresh.CodecRead(0x7A), 0x1000u | 330) << "X taken before the save";
    fresh.Tick();
    // 245 = 7·5 + 210 comes from the queue saved with the chunk.
    EXPECT_EQ(fresh.CodecRead(0x7A), 0x2000u | 245) << "Y queued before the save";
    fresh.Tick();
    // Source 5 then reads 0 with the pen now up.
    EXPECT_EQ(fresh.CodecRead(0x7A), 0x5000u);
}

}  // namespace
