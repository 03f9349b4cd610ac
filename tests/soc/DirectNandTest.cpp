// The raw NAND flash chip in its window on the test bus, with GPIO 79 as its ready line.
#include <gmock/gmock.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "PxaTestSupport.h"
#include "soc/DirectNand.h"
#include "soc/MemBus.h"
#include "soc/PxaDma.h"
#include "soc/PxaGpio.h"

namespace {

using testing::HasSubstr;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// The chip's window holds three byte-wide latches: data at +0, command at +2 and address at +4. A
// later test shows that a byte at +6 is refused without halting the CPU.
constexpr uint32_t kData = kNandBase, kCommand = kNandBase + 2, kAddress = kNandBase + 4;

// The hooks and the bus region keep pointers to gpio, starts and chip inside this rig, so a rig
// has to stay at one address for as long as it lives.
struct NandRig {
    PxaTestSoc soc;
    pxaGpioState gpio;
    memBuffer pageBuffer;
    directNandState chip;
    pxaDmaState dma;  // its service tick counts the busy time down
    // Kick adds one here each time either the DMA unit or the chip's start hook calls it.
    unsigned starts = 0;
    explicit NandRig(const uint8_t* image = nullptr) {
        // GPIO and DMA are set up before the chip, so the ready hook and the serviced entry are
        // attached to units that are already running.
        pxaGpioInit(&gpio, &soc.ic, 0);
        pxaDmaInit(&dma, &soc.ic, soc.bus, Kick, &starts);
        pxaDmaAddServiced(&dma, directNandTick, &chip);
        // The buffer is 0x8000 bytes; ImagesAndChunks shows that 512 bytes is refused as too small
        // to hold a page.
        memBufferAlloc(&pageBuffer, 0x8000);
        // Without an image the size is passed as zero, and such a chip reads as erased (0xFF).
        // With an image the size must be exactly kNandImageSize.
        EXPECT_TRUE(directNandInit(&chip, soc.cpu, image, image ? kNandImageSize : 0, &pageBuffer));
        directNandSetReadyHook(&chip, 0, directNandReadyToGpio, &gpio);
        directNandSetStartHook(&chip, Kick, &starts);
        memBusAddRegion(soc.bus, kNandBase, kNandWindowSize, directNandPrvMemAccessF, &chip);
    }
    ~NandRig() { memBufferFree(&pageBuffer); }
    static void Kick(void* context, unsigned) { ++*static_cast<unsigned*>(context); }

    // Each of these helpers returns the bus write's result, which turns false once the chip
    // refuses an access; the error cases chain them with && so they stop at the first refusal.
    bool Cmd(uint8_t command) { return soc.Write(kCommand, command, 1); }
    bool Addr(uint8_t byte) { return soc.Write(kAddress, byte, 1); }
    bool Put(uint8_t byte) { return soc.Write(kData, byte, 1); }
    uint8_t Get() {
        uint32_t value = 0xDEAD;
        EXPECT_TRUE(soc.Read(kData, value, 1));
        return uint8_t(value);
    }
    // There are three address cycles: the column, then the page's low byte, then its high byte.
    // Page 1234 (0x04D2), for example, goes out as 0xD2 and then 0x04, so pages run from 0 to
    // 65535.
    void PageAddress(uint8_t column, uint32_t page) {
        Addr(column);
        Addr(uint8_t(page));
        Addr(uint8_t(page >> 8));
    }
    // Each service tick counts the chip's busy time down by one. In the erase loop a tick returns
    // 1 while busy ticks remain and 0 on the last one.
    void Tick(unsigned n) {
        for (unsigned i = 0; i < n; ++i) pxaDmaServiceTick(&dma);
    }
    // READ0/1/2 at a page, once the busy time of the address has passed.
    void StartRead(uint8_t command, uint8_t column, uint32_t page) {
        Cmd(command);
        PageAddress(column, page);
        Tick(1);
    }
    // The pointer command picks which half of the page the column counts from (0x00 the first
    // half, 0x01 the second). Then come 0x80, the address, the data and the 0x10 confirm, and
    // finally the rig waits out the whole program time.
    void Program(uint32_t page, const std::vector<uint8_t>& bytes, uint8_t pointer = 0x00) {
        Cmd(pointer);
        Cmd(0x80);
        PageAddress(0, page);
        for (uint8_t byte : bytes) Put(byte);
        Cmd(0x10);
        Tick(kNandProgramTicks);
    }
    // A page is kNandPageSize bytes (528, with index 527 the last), so 65536 pages make the
    // 34,603,008-byte image.
    uint8_t* Page(uint32_t page) { return chip.image.get() + uint64_t(page) * kNandPageSize; }
    // The ready pin is in GPIO bank 2, which holds pins 64-95, so its bit is the pin number minus
    // 64; pin 79 is bit 15.
    bool Ready() { return (gpio.banks[2].level >> (kNandReadyPin - 64)) & 1; }
};

TEST(DirectNandTest, ReadIdAndTheReadyLineAfterConstruction) {
    NandRig rig;
    EXPECT_FALSE(rig.Ready());  // until the first busy period ends
    EXPECT_TRUE(rig.Cmd(0x90));
    EXPECT_TRUE(rig.Addr(0x00));
    EXPECT_EQ(rig.Get(), 0xEC);
    EXPECT_EQ(rig.Get(), 0x75);
    // Address 1 starts the ID sequence at its second byte.
    rig.Cmd(0x90);
    rig.Addr(0x01);
    EXPECT_EQ(rig.Get(), 0x75);
    // A fresh chip reads erased.
    rig.StartRead(0x00, 0, 1234);
    EXPECT_TRUE(rig.Ready());
    // One start has been counted by the time the read is ready.
    EXPECT_EQ(rig.starts, 1u);
    EXPECT_EQ(rig.Get(), 0xFF);
    EXPECT_FALSE(rig.soc.cpu->halted);
}

TEST(DirectNandTest, ProgramAndsAndEraseClearsABlock) {
    NandRig rig;
    // Programming ANDs the data into the page. 0xF0 & 0x0F gives 0x00, and the 0xFF at byte 5
    // leaves 0xF0 in place.
    std::vector<uint8_t> first(kNandPageSize, 0xF0), second(kNandPageSize, 0x0F);
    second[5] = 0xFF;
    rig.Program(40, first);
    rig.Program(40, second);
    EXPECT_EQ(rig.Page(40)[0], 0x00);
    EXPECT_EQ(rig.Page(40)[5], 0xF0);
    EXPECT_EQ(rig.Page(40)[527], 0x00);
    // A program from the second half leaves the first half erased; the column offsets it.
    rig.Cmd(0x01);
    rig.Cmd(0x80);
    rig.PageAddress(2, 70);
    rig.Put(0x12);
    rig.Cmd(0x10);
    rig.Tick(kNandProgramTicks);
    EXPECT_EQ(rig.Page(70)[258], 0x12);
    EXPECT_EQ(rig.Page(70)[257], 0xFF);
    EXPECT_EQ(rig.chip.pointerMode, 0);
    // Block 1 holds pages 32-63. Pages 31 and 64 sit just outside it and page 63 is its last page,
    // so these programs show where the erase stops. With them, six programs have been counted.
    rig.Program(63, first);
    rig.Program(64, first);
    rig.Program(31, first);
    EXPECT_EQ(rig.chip.operations, 6u);

    // Erase of block 1 (pages 32-63), then the status and the ready line for 100 ticks.
    rig.Cmd(0x60);
    rig.Addr(32);
    rig.Addr(0);
    rig.Cmd(0xD0);
    rig.Cmd(0x70);
    // Status reads 0x00 while the chip is busy and 0x40 once the erase is done, after exactly
    // kNandEraseTicks ticks.
    for (unsigned tick = 0; tick < kNandEraseTicks; ++tick) {
        SCOPED_TRACE(tick);
        EXPECT_EQ(rig.Get(), 0x00);
        EXPECT_FALSE(rig.Ready());
        EXPECT_EQ(pxaDmaServiceTick(&rig.dma), tick + 1 < kNandEraseTicks ? 1u : 0u);
    }
    EXPECT_EQ(rig.Get(), 0x40);
    EXPECT_TRUE(rig.Ready());
    EXPECT_EQ(rig.chip.operations, 7u);
    for (uint32_t page : {40u, 63u, 32u}) {
        std::vector<uint8_t> erased(rig.Page(page), rig.Page(page) + kNandPageSize);
        EXPECT_EQ(erased, std::vector<uint8_t>(kNandPageSize, 0xFF)) << page;
    }
    EXPECT_EQ(rig.Page(31)[0], 0xF0);
    EXPECT_EQ(rig.Page(64)[527], 0xF0);
}

TEST(DirectNandTest, ReadsStreamAcrossPages) {
    std::vector<uint8_t> image(kNandImageSize);
    // Each byte is i*7 plus its page number, so bytes on either side of a page boundary differ and
    // a wrong page shows up.
    for (size_t i = 0; i < image.size(); ++i) image[i] = uint8_t(i * 7 + i / kNandPageSize);
    NandRig rig(image.data());
    struct Case {
        uint8_t command;
        uint8_t column;
        uint32_t page;
        std::vector<std::pair<unsigned, uint32_t>> expected;  // (position in the stream, image offset)
    };
    auto at = [](uint32_t page, uint32_t byte) { return page * kNandPageSize + byte; };
    // READ1 at column 255 starts at byte 511 and runs through 527 into byte 0 of the next page.
    // READ2 (0x50) at column 14 starts at byte 526 and continues on the next page at 512, so it
    // wraps within the bytes from 512 up.
    const Case cases[] = {
        {0x00, 10, 7, {{0, at(7, 10)}, {1, at(7, 11)}}},
        {0x01, 255, 100, {{0, at(100, 511)}, {16, at(100, 527)}, {17, at(101, 0)}, {18, at(101, 1)}}},
        {0x50, 14, 65534, {{0, at(65534, 526)}, {1, at(65534, 527)}, {2, at(65535, 512)}, {3, at(65535, 513)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        rig.StartRead(c.command, c.column, c.page);
        unsigned position = 0;
        for (auto [at, offset] : c.expected) {
            uint8_t byte = 0;
            // Bytes are read and dropped until the stream reaches position at, so each checked
            // byte is the one at its own position.
            while (position <= at) {
                byte = rig.Get();
                ++position;
            }
            EXPECT_EQ(byte, image[offset]) << offset;
        }
        EXPECT_EQ(rig.chip.pointerMode, c.command == 0x50 ? 2 : 0);
    }
    // Streaming past the last page is a protocol error.
    rig.StartRead(0x50, 15, 65535);
    rig.Get();
    CaptureStderr();
    uint32_t value;
    EXPECT_FALSE(rig.soc.Read(kData, value, 1));
    EXPECT_EQ(GetCapturedStderr(), "page number ouf of bounds\nNAND ACCESS FAILS\n");
}

TEST(DirectNandTest, ProtocolErrorsHaltTheDevice) {
    struct Case {
        const char* name;
        bool (*act)(NandRig&);
        const char* message;
    };
    // An erase needs a page that is a multiple of 32 and two address bytes. 0x30 is refused after
    // a read address. A busy erase refuses a new read address with its own message. An unknown
    // command is reported by its value.
    const Case cases[] = {
        {"erase off a block boundary",
         [](NandRig& r) { return r.Cmd(0x60) && r.Addr(33) && r.Addr(0) && r.Cmd(0xD0); }, "NAND ACCESS FAILS\n"},
        {"erase without its address", [](NandRig& r) { return r.Cmd(0x60) && r.Addr(0) && r.Cmd(0xD0); },
         "NAND ACCESS FAILS\n"},
        {"program without data", [](NandRig& r) { return r.Cmd(0x80) && r.Cmd(0x10); }, "NAND ACCESS FAILS\n"},
        {"data before the full address", [](NandRig& r) { return r.Cmd(0x80) && r.Addr(0) && r.Put(1); },
         "NAND ACCESS FAILS\n"},
        {"read before the full address",
         [](NandRig& r) {
             uint32_t v;
             return r.Cmd(0x00) && r.Addr(0) && r.soc.Read(kData, v, 1);
         },
         "NAND ACCESS FAILS\n"},
        {"read confirm", [](NandRig& r) { return r.Cmd(0x00) && r.Addr(0) && r.Addr(0) && r.Addr(0) && r.Cmd(0x30); },
         "NAND ACCESS FAILS\n"},
        {"second id address", [](NandRig& r) { return r.Cmd(0x90) && r.Addr(0) && r.Addr(0); }, "NAND ACCESS FAILS\n"},
        {"id past its bytes",
         [](NandRig& r) {
             uint32_t v;
             return r.Cmd(0x90) && r.Addr(2) && r.soc.Read(kData, v, 1);
         },
         "NAND ACCESS FAILS\n"},
        {"address while idle", [](NandRig& r) { return r.Addr(0); }, "NAND ACCESS FAILS\n"},
        {"data while idle", [](NandRig& r) { return r.Put(0); }, "NAND ACCESS FAILS\n"},
        {"command latch read",
         [](NandRig& r) {
             uint32_t v;
             return r.soc.Read(kCommand, v, 1);
         },
         "NAND ACCESS FAILS\n"},
        {"erase set-up while programming", [](NandRig& r) { return r.Cmd(0x80) && r.Cmd(0x60); },
         "NAND ACCESS FAILS\n"},
        {"busy twice",
         [](NandRig& r) { return r.Cmd(0x60) && r.Addr(0) && r.Addr(0) && r.Cmd(0xD0) && r.Cmd(0x00) &&
                                 r.Addr(0) && r.Addr(0) && r.Addr(0); },
         "NAND was already busy\nNAND ACCESS FAILS\n"},
        {"unknown command", [](NandRig& r) { return r.Cmd(0x42); }, "unknown command 0x42. halt.\n"},
    };
    // Each case gets a fresh rig, so a halt or a busy state in one case cannot affect the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NandRig rig;
        CaptureStderr();
        EXPECT_FALSE(c.act(rig));
        EXPECT_EQ(GetCapturedStderr(), c.message);
        EXPECT_TRUE(rig.soc.cpu->halted);
    }
    // Only byte accesses; the last two bytes of the window fail without a protocol error.
    NandRig rig;
    CaptureStderr();
    EXPECT_FALSE(rig.soc.Write(kNandBase + 2, 0x90, 2));
    EXPECT_EQ(GetCapturedStderr(), "directNandPrvMemAccessF: Unexpected write of 2 bytes to 0x04000002\n");
    EXPECT_FALSE(rig.soc.Write(kNandBase + 6, 0x90, 1));
    EXPECT_FALSE(rig.soc.cpu->halted);
}

TEST(DirectNandTest, ImagesAndChunks) {
    // The image must be exactly 0x2100000 bytes; a page buffer must hold a page.
    memBuffer small, page;
    memBufferAlloc(&small, 512);
    memBufferAlloc(&page, 0x8000);
    std::vector<uint8_t> shortImage(1000, 0);
    directNandState chip;
    CaptureStderr();
    // A 1000-byte image is refused, and so is a page buffer that cannot hold a page.
    EXPECT_FALSE(directNandInit(&chip, nullptr, shortImage.data(), shortImage.size(), &page));
    EXPECT_EQ(GetCapturedStderr(), "Cannot use nand. got 1000, wanted 34603008\nCannot init underlying NAND\n");
    CaptureStderr();
    EXPECT_FALSE(directNandInit(&chip, nullptr, nullptr, 0, &small));
    EXPECT_EQ(GetCapturedStderr(), "not enough space for page buffer\n");
    memBufferFree(&small);
    memBufferFree(&page);

    // The image written through a temporary file holds the programmed page.
    NandRig rig;
    // Byte 15 of page 3 is the last one programmed, so byte 16 is still erased.
    rig.Program(3, std::vector<uint8_t>(16, 0x5A));
    std::string path = testing::TempDir() + "nand-image-test.bin";
    ASSERT_TRUE(directNandSaveImage(rig.chip, path));
    std::ifstream file(path, std::ios::binary);
    std::vector<uint8_t> saved((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    ASSERT_EQ(saved.size(), kNandImageSize);
    EXPECT_EQ(saved[3 * kNandPageSize + 15], 0x5A);
    EXPECT_EQ(saved[3 * kNandPageSize + 16], 0xFF);

    // A read in the middle of streaming survives a save and load.
    rig.StartRead(0x50, 3, 3);
    rig.Get();
    NandRig fresh;
    ExpectChunkRoundTrip(rig.chip, fresh.chip, kChunkNand, 0, kChunkNandWords, directNandSave,
                         [](directNandState& c, SavestateChunk* chunk) { EXPECT_TRUE(directNandLoad(c, chunk)); });
    EXPECT_EQ(fresh.chip.state, kNandRead);
    EXPECT_EQ(fresh.chip.addressCount, kNandAddressStreaming);
    EXPECT_EQ(fresh.chip.dataIndex, 516u);
    std::vector<uint32_t> words = SaveChunkWords(kChunkNand, 0, kChunkNandWords,
                                                 [&](SavestateChunk* c) { directNandSave(rig.chip, c); });
    // The first word packs three byte fields; the saved chip has pointerMode 2 and is mid-stream.
    EXPECT_EQ(words[0], 5u << 16 | 2u << 8 | 255u);
    EXPECT_EQ(words[1], 0x00000303u);  // column 3, row 3 (little-endian)
    // Each damage replaces one whole word: word 0 becomes 7<<16, 3<<8 or 9, or word 3 becomes
    // kNandPages. The chip refuses every one of them and stays idle.
    for (std::pair<unsigned, uint32_t> damage : {std::pair<unsigned, uint32_t>{0, 7u << 16},
                                                 {0, 3u << 8}, {0, 9}, {3, kNandPages}}) {
        SCOPED_TRACE(damage.first);
        std::vector<uint32_t> bad = words;
        bad[damage.first] = damage.second;
        ChunkOf chunk(kChunkNand, 0, bad);
        NandRig other;
        CaptureStderr();
        EXPECT_FALSE(directNandLoad(other.chip, chunk.chunk));
        EXPECT_EQ(GetCapturedStderr(), "nand: saved chip state out of range\n");
        EXPECT_EQ(other.chip.state, kNandIdle);
    }
}

}  // namespace
