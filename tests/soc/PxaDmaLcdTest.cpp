// The PXA DMA controller with the service tick, and the LCD controller, on the test bus.
#include <gtest/gtest.h>

#include "PxaTestSupport.h"
#include "soc/PxaDma.h"
#include "soc/PxaLcd.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Channel n's DCSR sits at 4n from the base, and DINT at offset 0xF0.
constexpr uint32_t kDcsr0 = kPxaDmaBase, kDint = kPxaDmaBase + 0xF0;
constexpr uint32_t Dcsr(unsigned n) { return kDcsr0 + 4 * n; }
// Each channel's DDADR, DSADR, DTADR and DCMD form a 16-byte group starting at offset 0x200.
constexpr uint32_t Ddadr(unsigned n) { return kPxaDmaBase + 0x200 + 16 * n; }
constexpr uint32_t Dsadr(unsigned n) { return Ddadr(n) + 4; }
constexpr uint32_t Dtadr(unsigned n) { return Ddadr(n) + 8; }
constexpr uint32_t Dcmd(unsigned n) { return Ddadr(n) + 12; }
// Width 3 in bits 14 to 15 means 4-byte pieces. The size field starts at bit 16, where 1 gives the
// 8-byte burst seen in the flow-control test.
constexpr uint32_t kWidth4 = 3u << 14, kSize32 = 3u << 16, kIncBoth = kDcmdIncSrcAddr | kDcmdIncTrgAddr;

// kicks counts the DMA kick callback, which receives the rig itself as its context.
struct DmaRig {
    PxaTestSoc soc;
    pxaDmaState dma;
    unsigned kicks = 0;
    DmaRig() {
        pxaDmaInit(&dma, &soc.ic, soc.bus, [](void* self, unsigned) { ++static_cast<DmaRig*>(self)->kicks; }, this);
        memBusAddRegion(soc.bus, kPxaDmaBase, kPxaDmaSize, pxaDmaPrvMemAccessF, &dma);
        soc.Write(kPxaIcBase + 4, 0xFFFFFFFF);
    }
    // The pointer is valid only for addresses inside the test RAM.
    uint8_t* Ram(uint32_t address) { return soc.ram->data + (address - kPxaTestRamBase); }
    // The words follow the same order as a channel's register group: link, source, target,
    // command.
    void Descriptor(uint32_t at, uint32_t next, uint32_t source, uint32_t target, uint32_t command) {
        uint32_t words[4] = {next, source, target, command};
        std::memcpy(Ram(at), words, sizeof words);
    }
    // Stops as soon as the service tick answers 0, or after 1000 ticks.
    void Drain() {
        for (int i = 0; i < 1000 && pxaDmaServiceTick(&dma); ++i) {}
    }
};

constexpr uint32_t kDesc = kPxaTestRamBase + 0x1000, kSrc = kPxaTestRamBase + 0x2000, kDst = kPxaTestRamBase + 0x3000;

// Two 32-byte descriptors. The second one's link has bit 0 set, which ends the chain after it.
TEST(PxaDmaTest, StopAtTheEndOfAChain) {
    for (bool stopIrq : {false, true}) {
        SCOPED_TRACE(stopIrq);
        DmaRig rig;
        // The i·7 pattern gives each byte a distinct value, so a misplaced copy shows in the
        // comparison.
        for (unsigned i = 0; i < 64; ++i) rig.Ram(kSrc)[i] = uint8_t(i * 7);
        rig.Descriptor(kDesc, kDesc + 16, kSrc, kDst, 32 | kWidth4 | kSize32 | kIncBoth);
        rig.Descriptor(kDesc + 16, kDesc + 32 + 1, kSrc + 32, kDst + 32, 32 | kWidth4 | kSize32 | kIncBoth);
        rig.soc.Write(Ddadr(2), kDesc);
        // Writing RUN kicks the controller once and fetches the first descriptor at once.
        rig.soc.Write(Dcsr(2), kDcsrRun | (stopIrq ? uint32_t(kDcsrStopIrqEn) : 0u));
        EXPECT_EQ(rig.kicks, 1u);
        EXPECT_EQ(rig.soc.Read(Dsadr(2)), kSrc);  // fetched at once
        rig.Drain();
        EXPECT_EQ(std::memcmp(rig.Ram(kSrc), rig.Ram(kDst), 64), 0);
        uint32_t dcsr = rig.soc.Read(Dcsr(2));
        EXPECT_EQ(dcsr & (kDcsrRun | kDcsrStopState), kDcsrStopState);
        // Channel 2 shows as DINT bit 2 (value 4), and only when stop interrupts are enabled.
        EXPECT_EQ(rig.soc.Read(kDint), stopIrq ? 4u : 0u);
        EXPECT_EQ(rig.soc.Line(kPxaLineDma), stopIrq);
        EXPECT_EQ(pxaDmaServiceTick(&rig.dma), 0u);  // all quiet: the event rests
    }
}

TEST(PxaDmaTest, BranchDescriptorFollowsTheCompareStatus) {
    // The first descriptor links to a branch pair with bit 1 set: the next fetch takes the
    // descriptor at the link while CMPST is clear and the one 32 bytes above it while set.
    // A decoy 16 bytes above the link catches a branch taken at the wrong distance.
    constexpr uint32_t kPair = kDesc + 0x40;
    const struct {
        bool compare;
        uint32_t target;
    } cases[] = {{false, kDst + 0x100}, {true, kDst + 0x300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compare);
        DmaRig rig;
        std::memset(rig.Ram(kSrc), 0xA5, 8);
        // Bit 1 in the link marks a branch pair. Each descriptor in the pair links to 1, so the
        // chain stops after it.
        rig.Descriptor(kDesc, kPair | 2, kSrc, kDst, 8 | kWidth4 | kIncBoth);
        rig.Descriptor(kPair, 1, kSrc, kDst + 0x100, 8 | kWidth4 | kIncBoth);
        rig.Descriptor(kPair + 16, 1, kSrc, kDst + 0x200, 8 | kWidth4 | kIncBoth);
        rig.Descriptor(kPair + 32, 1, kSrc, kDst + 0x300, 8 | kWidth4 | kIncBoth);
        rig.soc.Write(Ddadr(4), kDesc);
        rig.soc.Write(Dcsr(4), kDcsrRun | (c.compare ? uint32_t(kDcsrSetCmpSt) : 0u));
        rig.Drain();
        for (uint32_t target : {kDst + 0x100, kDst + 0x200, kDst + 0x300}) {
            EXPECT_EQ(rig.Ram(target)[7], target == c.target ? 0xA5 : 0x00) << std::hex << target;
        }
        // The first descriptor copies to kDst whichever way the branch goes.
        EXPECT_EQ(rig.Ram(kDst)[7], 0xA5);
        EXPECT_EQ(rig.soc.Read(Dcsr(4)) & (kDcsrRun | kDcsrStopState), kDcsrStopState);
    }
}

TEST(PxaDmaTest, EndInterruptIsWriteOneToClear) {
    DmaRig rig;
    // Both start and end interrupts are enabled. The start flag is set by the fetch made at the
    // RUN write.
    rig.Descriptor(kDesc, 1, kSrc, kDst, 8 | kWidth4 | kIncBoth | kDcmdEndIrqEn | kDcmdStartIrqEn);
    rig.soc.Write(Ddadr(0), kDesc);
    rig.soc.Write(Dcsr(0), kDcsrRun);
    EXPECT_EQ(rig.soc.Read(Dcsr(0)) & kDcsrStartIntr, kDcsrStartIntr);
    rig.Drain();
    EXPECT_EQ(rig.soc.Read(Dcsr(0)) & 0xF, kDcsrStopState | kDcsrEndIntr | kDcsrStartIntr);
    // Clearing only the start flag leaves the line up, because the end flag is still set.
    rig.soc.Write(Dcsr(0), kDcsrStartIntr);
    EXPECT_TRUE(rig.soc.Line(kPxaLineDma));
    rig.soc.Write(Dcsr(0), kDcsrEndIntr);
    EXPECT_EQ(rig.soc.Read(Dcsr(0)) & 0xF, kDcsrStopState);
    EXPECT_FALSE(rig.soc.Line(kPxaLineDma));
}

// Bits of written select DSADR (1), DTADR (2) and DCMD (4). Only 7, all three, starts the channel:
// one kick and the stop state cleared.
TEST(PxaDmaTest, NoDescriptorStartNeedsAllThreeWrites) {
    for (unsigned written = 0; written < 8; ++written) {
        SCOPED_TRACE(written);
        DmaRig rig;
        rig.soc.Write(Dcsr(1), kDcsrRun | kDcsrNoDescFetch);
        if (written & 1) rig.soc.Write(Dsadr(1), kSrc + 3);
        if (written & 2) rig.soc.Write(Dtadr(1), kDst);
        if (written & 4) rig.soc.Write(Dcmd(1), 16 | kWidth4 | kIncBoth);
        bool started = written == 7;
        EXPECT_EQ(rig.kicks, started ? 1u : 0u);
        EXPECT_EQ((rig.soc.Read(Dcsr(1)) & kDcsrStopState) == 0, started);
        if (written & 1) {
            // kSrc + 3 was written, so the low two bits are dropped.
            EXPECT_EQ(rig.soc.Read(Dsadr(1)), kSrc);  // bits 0-1 cleared
        }
    }
    DmaRig rig;
    std::memset(rig.Ram(kSrc), 0x5A, 16);
    rig.soc.Write(Dcsr(1), kDcsrRun | kDcsrNoDescFetch);
    rig.soc.Write(Dsadr(1), kSrc);
    rig.soc.Write(Dtadr(1), kDst);
    rig.soc.Write(Dcmd(1), 16 | kWidth4 | kIncBoth);
    rig.Drain();
    EXPECT_EQ(rig.Ram(kDst)[15], 0x5A);
    EXPECT_EQ(rig.soc.Read(Dcsr(1)) & (kDcsrRun | kDcsrStopState), kDcsrStopState);
}

TEST(PxaDmaTest, RequestMappingAndOffsets) {
    DmaRig rig;
    // DRCMRs from 64 on start at offset 0x1100, so DRCMR66 is at 0x1108. 0x80 marks the mapping
    // valid.
    rig.soc.Write(kPxaDmaBase + 0x1108, 0x80 | 5);  // DRCMR66
    rig.soc.Write(kPxaDmaBase + 0x100 + 4 * 2, 0x07);  // DRCMR2 without MAPVLD
    EXPECT_EQ(rig.soc.Read(kPxaDmaBase + 0x1108), 0x85u);
    pxaDmaRequest(&rig.dma, 66, true);
    EXPECT_EQ(rig.soc.Read(Dcsr(5)) & kDcsrRequestPending, kDcsrRequestPending);
    pxaDmaRequest(&rig.dma, 2, true);
    // Without the valid bit, request 2 reaches no channel.
    EXPECT_EQ(rig.soc.Read(Dcsr(7)) & kDcsrRequestPending, 0u);
    pxaDmaRequest(&rig.dma, 66, false);
    EXPECT_EQ(rig.soc.Read(Dcsr(5)) & kDcsrRequestPending, 0u);
    uint32_t value;
    // Holes between register blocks, and offsets past DRCMR74 at 0x1128, are refused.
    for (uint32_t offset : {0x80u, 0x9Cu, 0xA4u, 0xFCu, 0x400u, 0x10FCu, 0x112Cu, 0x1FFCu}) {
        EXPECT_FALSE(rig.soc.Read(kPxaDmaBase + offset, value)) << std::hex << offset;
    }
    for (uint32_t offset : {0xA0u, 0xF0u, 0x1FCu, 0x3FCu, 0x1128u}) {
        EXPECT_TRUE(rig.soc.Read(kPxaDmaBase + offset, value)) << std::hex << offset;
    }
    // DINT ignores writes: writing all ones still reads 0.
    rig.soc.Write(kDint, 0xFFFFFFFF);
    EXPECT_EQ(rig.soc.Read(kDint), 0u);
    CaptureStderr();
    EXPECT_FALSE(rig.soc.Read(kPxaDmaBase, value, 2));
    EXPECT_EQ(GetCapturedStderr(), "pxaDmaPrvMemAccessF: Unexpected read of 2 bytes to 0x40000000\n");
}

// DRCMR3 maps to channel 4. FlowTrg makes each burst wait for the request, and only the source
// increments.
TEST(PxaDmaTest, FlowControlMovesOneBurstPerRequestedTick) {
    DmaRig rig;
    rig.soc.Write(kPxaDmaBase + 0x100 + 4 * 3, 0x80 | 4);
    rig.Descriptor(kDesc, 1, kSrc, kDst, 64 | kWidth4 | (1u << 16) | kDcmdIncSrcAddr | kDcmdFlowTrg);
    rig.soc.Write(Ddadr(4), kDesc);
    rig.soc.Write(Dcsr(4), kDcsrRun);
    EXPECT_EQ(pxaDmaServiceTick(&rig.dma), 1u);  // waiting for its request, still running
    EXPECT_EQ(rig.soc.Read(Dsadr(4)), kSrc);
    pxaDmaRequest(&rig.dma, 3, true);
    pxaDmaServiceTick(&rig.dma);
    // One requested tick moves one 8-byte burst: the source advances by 8, the target stays put,
    // and the length drops from 64 to 56.
    EXPECT_EQ(rig.soc.Read(Dsadr(4)), kSrc + 8);  // one 8-byte burst
    EXPECT_EQ(rig.soc.Read(Dtadr(4)), kDst);
    EXPECT_EQ(rig.soc.Read(Dcmd(4)) & kDcmdLength, 56u);
}

// No width bits, or 6 bytes in 4-byte pieces: either halts the CPU and clears RUN, after two
// service ticks, with its stderr line.
TEST(PxaDmaTest, MisprogrammingHaltsWithItsLine) {
    struct Case {
        uint32_t command;
        const char* line;
    };
    const Case cases[] = {
        {16 | kIncBoth, "DMA is on but WIDTH is misprogrammed\n"},
        {6 | (3u << 14) | (1u << 16) | kIncBoth, "cannot xfer 6 bytes using 4-byte piece. Halting\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        DmaRig rig;
        rig.Descriptor(kDesc, 1, kSrc, kDst, c.command);
        rig.soc.Write(Ddadr(0), kDesc);
        rig.soc.Write(Dcsr(0), kDcsrRun);
        CaptureStderr();
        pxaDmaServiceTick(&rig.dma);
        pxaDmaServiceTick(&rig.dma);
        EXPECT_EQ(GetCapturedStderr(), c.line);
        EXPECT_EQ(rig.soc.cpu->halted, 1);
        EXPECT_EQ(rig.soc.Read(Dcsr(0)) & kDcsrRun, 0u);
    }
}

// A descriptor or source address off the bus stops the channel with the bus-error flag and DINT
// bit 6, without halting the CPU. Stderr is captured before the RUN write, because the descriptor
// fetch happens at that write.
TEST(PxaDmaTest, BusErrors) {
    struct Case {
        const char* name;
        uint32_t descriptorAt;
        uint32_t source;
        const char* line;
    };
    const Case cases[] = {
        {"descriptor off the bus", 0x80000000, kSrc, "DMA descriptor fetch error\n"},
        {"source off the bus", kDesc, 0x80000000, "DMA xfer bus error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DmaRig rig;
        rig.Descriptor(kDesc, 1, c.source, kDst, 16 | kWidth4 | kIncBoth);
        rig.soc.Write(Ddadr(6), c.descriptorAt);
        CaptureStderr();
        rig.soc.Write(Dcsr(6), kDcsrRun);
        rig.Drain();
        EXPECT_EQ(GetCapturedStderr(), c.line);
        EXPECT_EQ(rig.soc.Read(Dcsr(6)) & (kDcsrRun | 0xF), kDcsrStopState | kDcsrBusErrIntr);
        EXPECT_EQ(rig.soc.Read(kDint), 1u << 6);
        EXPECT_EQ(rig.soc.cpu->halted, 0);
    }
}

// Each service tick moves channel data first, then steps every serviced device in the order it was
// added.
TEST(PxaDmaTest, ServiceTickOrderAndRest) {
    DmaRig rig;
    struct Device {
        std::vector<std::string>* log;
        const char* name;
        int busyTicks;
        DmaRig* rig;
    };
    std::vector<std::string> log;
    auto step = [](void* context) {
        auto* device = static_cast<Device*>(context);
        // The channels have moved their data before the devices are stepped.
        uint8_t moved = device->rig->Ram(kDst)[0];
        device->log->push_back(std::string(device->name) + ":" + std::to_string(moved));
        // Returns busyTicks before the decrement, so uart is busy on one tick and nand on three.
        return device->busyTicks-- > 0;
    };
    // The tick answers 1 while any device is busy. With nand busy for ticks 1 to 3, the answers
    // are 1, 1, 1 and 0, and all three devices are stepped on each of the four ticks.
    Device uart{&log, "uart", 1, &rig}, ssp{&log, "ssp", 0, &rig}, nand{&log, "nand", 3, &rig};
    ASSERT_TRUE(pxaDmaAddServiced(&rig.dma, step, &uart));
    ASSERT_TRUE(pxaDmaAddServiced(&rig.dma, step, &ssp));
    ASSERT_TRUE(pxaDmaAddServiced(&rig.dma, step, &nand));
    rig.Ram(kSrc)[0] = 9;
    rig.soc.Write(Dcsr(0), kDcsrRun | kDcsrNoDescFetch);
    rig.soc.Write(Dsadr(0), kSrc);
    rig.soc.Write(Dtadr(0), kDst);
    // A single 4-byte word without increments, finished on the first tick, so every log entry
    // reads 9.
    rig.soc.Write(Dcmd(0), 4 | kWidth4);
    std::vector<uint32_t> answers;
    for (int i = 0; i < 4; ++i) answers.push_back(pxaDmaServiceTick(&rig.dma));
    EXPECT_EQ(answers, (std::vector<uint32_t>{1, 1, 1, 0}));
    EXPECT_EQ(log[0], "uart:9");
    EXPECT_EQ(log, (std::vector<std::string>{"uart:9", "ssp:9", "nand:9", "uart:9", "ssp:9", "nand:9", "uart:9",
                                             "ssp:9", "nand:9", "uart:9", "ssp:9", "nand:9"}));
}

// Registers at 0xA0, DRCMR74, DRCMR0, a running channel 31 and channel 1's target-written flag all
// must survive the round trip.
TEST(PxaDmaTest, Chunk) {
    DmaRig rig, fresh;
    rig.soc.Write(kPxaDmaBase + 0xA0, 0x55);
    rig.soc.Write(kPxaDmaBase + 0x1128, 0x9F);
    rig.soc.Write(kPxaDmaBase + 0x100, 0x81);
    rig.Descriptor(kDesc, 1, kSrc, kDst, 64 | kWidth4 | kDcmdFlowSrc | kDcmdEndIrqEn);
    rig.soc.Write(Ddadr(31), kDesc);
    rig.soc.Write(Dcsr(31), kDcsrRun | kDcsrStopIrqEn);
    // DCSR with no-descriptor-fetch and then DTADR sets channel 1's targetWritten flag without
    // starting it.
    rig.soc.Write(Dcsr(1), kDcsrNoDescFetch);
    rig.soc.Write(Dtadr(1), kDst);
    ExpectChunkRoundTrip(rig.dma, fresh.dma, kChunkPxaDma, 0, kChunkPxaDmaWords, pxaDmaSave, pxaDmaLoad);
    EXPECT_EQ(fresh.dma.drcmr[74], 0x9F);
    EXPECT_EQ(fresh.dma.channels[1].targetWritten, 1);
    EXPECT_EQ(fresh.dma.channels[31].dsadr, kSrc);
}

// The LCD of a 64 x 32 display with an RGB565 frame at kFrame and its descriptor at kLcdDesc.
constexpr uint16_t kWidth = 64, kHeight = 32;
// kFrameBytes is 64 · 32 · 2 = 4096.
constexpr uint32_t kFrame = kPxaTestRamBase + 0x10000, kFrameBytes = kWidth * kHeight * 2;
constexpr uint32_t kLcdDesc = kPxaTestRamBase + 0x30000, kPalette = kPxaTestRamBase + 0x31000;
constexpr uint32_t kLccr0 = kPxaLcdBase, kLccr3 = kPxaLcdBase + 0x0C, kLcsr = kPxaLcdBase + 0x38,
                   kFdadr0 = kPxaLcdBase + 0x200, kFsadr0 = kPxaLcdBase + 0x204;

// Depth 4 frames use 2-byte pixels, and the depth 3 rigs use one byte per pixel with a palette.
struct LcdRig {
    PxaTestSoc soc;
    pxaLcdState lcd;
    std::vector<uint8_t> paletteBuffer = std::vector<uint8_t>(0x8000);
    explicit LcdRig(uint32_t frameBytes = kFrameBytes, uint32_t depth = 4) {
        EXPECT_TRUE(pxaLcdInit(&lcd, &soc.ic, soc.bus, &soc, kWidth, kHeight, paletteBuffer.data()));
        memBusAddRegion(soc.bus, kPxaLcdBase, kPxaLcdSize, pxaLcdPrvMemAccessF, &lcd);
        // Bus writes flag the framebuffer as dirty through this hook. Direct memcpy into RAM
        // bypasses it.
        soc.dirtyHook = [](void* lcd) { pxaLcdFramebufferDirty(static_cast<pxaLcdState*>(lcd)); };
        soc.dirtyContext = &lcd;
        soc.Write(kPxaIcBase + 4, 0xFFFFFFFF);
        // The descriptor links to itself, so the same frame repeats. The last word is the byte
        // count.
        Put(kLcdDesc, {kLcdDesc, kFrame, 0, frameBytes});
        soc.Write(kLccr3, depth << 24);
        soc.Write(kFdadr0, kLcdDesc);
        // Enabling comes last, after the depth and FDADR0 are in place.
        soc.Write(kLccr0, 1);
    }
    void Put(uint32_t address, std::initializer_list<uint32_t> words) {
        std::memcpy(soc.ram->data + (address - kPxaTestRamBase), words.begin(), words.size() * 4);
    }
    uint8_t* Ram(uint32_t address) { return soc.ram->data + (address - kPxaTestRamBase); }
    // Ticks until `frames` more frames have been through the transfer phase.
    void RunFrames(unsigned frames) {
        // The tick count bound stops the loop if frames stop advancing. The second loop finishes
        // any phase in progress, so the next run starts at phase 0.
        uint32_t target = lcd.frameCounter + frames;
        for (int i = 0; i < 100000 && lcd.frameCounter < target; ++i) pxaLcdTick(&lcd);
        while (lcd.phase != 0) pxaLcdTick(&lcd);
    }
    // Red 0xF800 appears as 0xFF0000FF and blue 0x001F as 0xFFFF0000, so red lands in the low
    // byte.
    uint32_t Pixel(unsigned index) { return lcd.front[index]; }
};

// A frame is converted only on each 64th frame: newFrame is 0 after 63 and 1 after 64.
TEST(PxaLcdTest, OneFrameIn64AndTheWatchSkip) {
    LcdRig rig;
    uint16_t red = 0xF800, blue = 0x001F;
    std::memcpy(rig.Ram(kFrame), &red, 2);
    rig.RunFrames(63);
    EXPECT_EQ(rig.lcd.newFrame, 0);
    rig.RunFrames(1);
    EXPECT_EQ(rig.lcd.newFrame, 1);
    EXPECT_EQ(rig.Pixel(0), 0xFF0000FFu);
    // A write behind the watch's back is not seen; one through the bus is, at the next 64th.
    std::memcpy(rig.Ram(kFrame), &blue, 2);
    rig.RunFrames(64);
    EXPECT_EQ(rig.Pixel(0), 0xFF0000FFu);
    uint32_t word = blue;
    ASSERT_TRUE(memBusWrite32(rig.soc.bus, kFrame, &word));
    // The watched write is converted only at the next 64th frame: not after 63, but after one
    // more.
    rig.RunFrames(63);
    EXPECT_EQ(rig.Pixel(0), 0xFF0000FFu);
    rig.RunFrames(1);
    EXPECT_EQ(rig.Pixel(0), 0xFFFF0000u);
}

// A frame of half the geometry is not watched, so it is converted every 64th frame whether written
// or not.
TEST(PxaLcdTest, UnwatchableFrameIsConvertedEvery64th) {
    LcdRig rig(kFrameBytes / 2);  // half the display: not the geometry, so never watched
    uint16_t green = 0x07E0;
    rig.RunFrames(64);
    std::memcpy(rig.Ram(kFrame), &green, 2);
    rig.RunFrames(64);
    // Two half frames fill one buffer; the second conversion started the next one.
    EXPECT_EQ(rig.lcd.backIndex, 0u);
    // Pixel 1024 is the first pixel of the second half. Green 0x07E0 appears as 0xFF00FF00.
    EXPECT_EQ(rig.Pixel(kWidth * kHeight / 2), 0xFF00FF00u);
}

// The first descriptor loads a 512-byte palette (bit 26) and links to the frame descriptor. Pixel
// value 7 selects the palette entry at byte 14.
TEST(PxaLcdTest, PaletteLoadWithoutFrameWriteChangesPixels) {
    LcdRig rig(kWidth * kHeight, 3);
    rig.Put(kLcdDesc, {kLcdDesc + 16, kPalette, 0, 512 | 1u << 26});
    rig.Put(kLcdDesc + 16, {kLcdDesc, kFrame, 0, kWidth * kHeight});
    rig.Ram(kFrame)[0] = 7;
    uint16_t entry = 0xF800;
    std::memcpy(rig.Ram(kPalette) + 14, &entry, 2);
    rig.RunFrames(64);
    EXPECT_EQ(rig.Pixel(0), 0xFF0000FFu);
    entry = 0x001F;
    std::memcpy(rig.Ram(kPalette) + 14, &entry, 2);  // the frame itself is untouched
    // Changing only the palette changes pixel 0 at the next 64th frame.
    rig.RunFrames(64);
    EXPECT_EQ(rig.Pixel(0), 0xFFFF0000u);
}

TEST(PxaLcdTest, DisableAndQuickDisable) {
    LcdRig rig;
    rig.RunFrames(1);
    // LCSR reads 0 until the next tick, which sets bit 7 and raises the LCD line.
    rig.soc.Write(kLccr0, 0);
    EXPECT_EQ(rig.soc.Read(kLcsr), 0u);
    pxaLcdTick(&rig.lcd);
    EXPECT_EQ(rig.soc.Read(kLcsr), 0x80u);
    EXPECT_TRUE(rig.soc.Line(kPxaLineLcd));
    uint32_t fetched = rig.soc.Read(kFsadr0);
    pxaLcdTick(&rig.lcd);
    EXPECT_EQ(rig.lcd.phase, 0);
    rig.soc.Write(kLcsr, 0x80);
    EXPECT_FALSE(rig.soc.Line(kPxaLineLcd));
    // Enabling again forces a redraw; the DIS bit stops the controller with LDD.
    rig.soc.Write(kLccr0, 1);
    pxaLcdTick(&rig.lcd);
    EXPECT_EQ(rig.lcd.redraw, 1);
    // Bit 10 with enable: the next tick clears the enable bit and sets LCSR bit 0.
    rig.soc.Write(kLccr0, 1 | 1u << 10);
    pxaLcdTick(&rig.lcd);
    EXPECT_EQ(rig.soc.Read(kLccr0) & 1, 0u);
    EXPECT_EQ(rig.soc.Read(kLcsr), 1u);
    // FSADR0 shows the last fetch and ignores writes; 0x34 and 0x110 are one word.
    rig.soc.Write(kFsadr0, 0x1234);
    EXPECT_EQ(rig.soc.Read(kFsadr0), fetched);
    rig.soc.Write(kPxaLcdBase + 0x110, 0xABC);
    EXPECT_EQ(rig.soc.Read(kPxaLcdBase + 0x34), 0xABCu);
    uint32_t value;
    CaptureStderr();
    EXPECT_FALSE(rig.soc.Read(kLccr0, value, 1));
    EXPECT_EQ(GetCapturedStderr(), "pxaLcdPrvMemAccessF: Unexpected read of 1 bytes to 0x44000000\n");
}

TEST(PxaLcdTest, ChunkAndPaletteAfterRestore) {
    LcdRig rig(kWidth * kHeight, 3);
    // Depth 3 palette-load descriptor with bit 21 also set. After 64 frames and one more tick, the
    // state is round-tripped.
    rig.Put(kLcdDesc, {kLcdDesc + 16, kPalette, 0, 512 | 1u << 26 | 1u << 21});
    rig.Put(kLcdDesc + 16, {kLcdDesc, kFrame, 0, kWidth * kHeight});
    rig.RunFrames(64);
    pxaLcdTick(&rig.lcd);
    LcdRig fresh(kWidth * kHeight, 3);
    ExpectChunkRoundTrip(rig.lcd, fresh.lcd, kChunkPxaLcd, 0, kChunkPxaLcdWords, pxaLcdSave, pxaLcdLoad);
    EXPECT_EQ(fresh.lcd.lastAddress, kFrame);
    EXPECT_EQ(fresh.lcd.lastWatched, 1);
    // The palette source lives in the memory image, which the session saves on its own: a
    // restore converts it again.
    uint16_t entry = 0x07E0;
    // Loading converts the palette again from the buffer given at init: entry 9 set to 0x07E0
    // becomes 0xFF00FF00.
    std::memcpy(fresh.paletteBuffer.data() + 2 * 9, &entry, 2);
    std::vector<uint32_t> words =
        SaveChunkWords(kChunkPxaLcd, 0, kChunkPxaLcdWords, [&](SavestateChunk* c) { pxaLcdSave(rig.lcd, c); });
    ChunkOf chunk(kChunkPxaLcd, 0, words);
    pxaLcdLoad(fresh.lcd, chunk.chunk);
    EXPECT_EQ(fresh.lcd.palette[9], 0xFF00FF00u);
}

// Red is drawn and the state saved. Fresh loads, runs 64 frames, then gets red by memcpy outside
// the watch. A second load makes the next 64th frame convert it anyway.
TEST(PxaLcdTest, RestoreDrawsAStillFrame) {
    LcdRig rig;
    uint16_t red = 0xF800;
    std::memcpy(rig.Ram(kFrame), &red, 2);
    rig.RunFrames(64);
    ASSERT_EQ(rig.Pixel(0), 0xFF0000FFu);
    std::vector<uint32_t> words =
        SaveChunkWords(kChunkPxaLcd, 0, kChunkPxaLcdWords, [&](SavestateChunk* c) { pxaLcdSave(rig.lcd, c); });
    // A board that has run (its palette converted, its frame drawn) restores a session: the
    // frame memory comes back without passing the watch, and the guest never writes again.
    LcdRig fresh;
    ChunkOf before(kChunkPxaLcd, 0, words);
    pxaLcdLoad(fresh.lcd, before.chunk);
    fresh.RunFrames(64);
    std::memcpy(fresh.Ram(kFrame), &red, 2);
    ChunkOf chunk(kChunkPxaLcd, 0, words);
    pxaLcdLoad(fresh.lcd, chunk.chunk);
    fresh.RunFrames(64);
    EXPECT_EQ(fresh.Pixel(0), 0xFF0000FFu);
}

}  // namespace
