// The Epson SED1375 and SED1376 controllers: their palette sequences, their scan-out against the
// Python converter's fixture rows, start addresses past the video memory, and their chunks.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "ExternalLcdSupport.h"
#include "emulator/hardware/EmRegsSED1375.h"
#include "emulator/hardware/EmRegsSED1376.h"
#include "tests/common/SavestateBytes.h"

namespace {

// Register base addresses; each register is reached as a byte at base + register number through
// emulated memory.
constexpr emuptr k1375 = EmRegsSED1375::kRegisterBase;
constexpr emuptr k1376 = EmRegsSED1376::kRegisterBase;

// Attaches an SED1375 with its video memory at kVideoBase to the "PalmIIIc" test setup; fLcd keeps
// the address Attach returns so tests can query the controller directly.
class SED1375Test : public ExternalLcdTest {
protected:
    void SetUp() override {
        ExternalLcdTest::SetUp();
        fLcd = &Attach<EmRegsSED1375>("PalmIIIc", EmRegsSED1375::kVideoBase, [](EmRegsFrameBuffer& fb) {
            return std::make_unique<EmRegsSED1375>(fb);
        });
    }
    // Goes through the emulated bus, so the controller sees the write exactly as guest code would
    // cause it.
    void Set(uint8_t reg, uint8_t value) { EmMemWriteByte(k1375 + reg, value); }
    // 0x13 is 19, one less than 160 / 8, and 0x9F is 159, one less than 160 lines; the depth code
    // goes in the top two bits of mode register 0, and every other bit, 0x08 included, is cleared.
    void Show160(uint8_t depthCode) {
        Set(EmRegsSED1375::kHorizontalWidth, 0x13);
        Set(EmRegsSED1375::kVerticalHeight0, 0x9F);
        Set(EmRegsSED1375::kModeRegister0, uint8_t(depthCode << 6));
    }
    EmRegsSED1375* fLcd = nullptr;
};

class SED1376Test : public ExternalLcdTest {
protected:
    // Same arrangement for the SED1376 on the "PalmM505" setup.
    void SetUp() override {
        ExternalLcdTest::SetUp();
        fLcd = &Attach<EmRegsSED1376PalmGeneric>("PalmM505", EmRegsSED1376::kVideoBase, [](EmRegsFrameBuffer& fb) {
            return std::make_unique<EmRegsSED1376PalmGeneric>(fb);
        });
    }
    void Set(uint8_t reg, uint8_t value) { EmMemWriteByte(k1376 + reg, value); }
    // The three components are staged first and the write to the index commits them to that entry,
    // so the index must be written last.
    void SetColour(uint8_t index, uint8_t r, uint8_t g, uint8_t b) {
        Set(EmRegsSED1376::kRedWrite, r);
        Set(EmRegsSED1376::kGreenWrite, g);
        Set(EmRegsSED1376::kBlueWrite, b);
        Set(EmRegsSED1376::kPaletteWriteIndex, index);
    }
    // A 160x160 window at `depthCode`: the horizontal end is in 32-bit units of pixels.
    void Show160(uint8_t depthCode) {
        // Depth code 3 gives (160 << 3) / 32 - 1 = 39, code 4 gives 79, and code 0 gives 4;
        // writing kDisplayMode with the bare code clears its 0x40 bit, so callers that need it
        // write the register again afterwards.
        const uint32_t end = (160u << depthCode) / 32 - 1;
        Set(EmRegsSED1376::kDisplayMode, depthCode);
        Set(EmRegsSED1376::kHorizontalEnd0, uint8_t(end));
        Set(EmRegsSED1376::kVerticalEnd0, 159);
    }
    EmRegsSED1376PalmGeneric* fLcd = nullptr;
};

TEST_F(SED1375Test, LookUpDataWritesOneComponentAtATimeAndMovesOn) {
    Set(EmRegsSED1375::kLookUpAddress, 5);
    for (uint8_t v : {0xF0, 0x80, 0x00}) Set(EmRegsSED1375::kLookUpData, v);
    // Each write keeps the high nibble and repeats it in the low one (0xF0 becomes 0xFF, 0x80
    // becomes 0x88), packed as 0xAABBGGRR with opaque alpha.
    EXPECT_EQ(fLcd->LookUpEntry(5), 0xFF0088FFu);  // red 255, green 136, blue 0
    // The index moved to 6: the next write is entry 6's red.
    Set(EmRegsSED1375::kLookUpData, 0x30);
    EXPECT_EQ(fLcd->LookUpEntry(6), 0xFF000033u);
    // A look-up table write marks the whole screen dirty.
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);

    // Reading back gives the high nibbles in red, green, blue order.
    Set(EmRegsSED1375::kLookUpAddress, 5);
    EXPECT_EQ(EmMemReadByte(k1375 + EmRegsSED1375::kLookUpData), 0xF0u);
    EXPECT_EQ(EmMemReadByte(k1375 + EmRegsSED1375::kLookUpData), 0x80u);
    EXPECT_EQ(EmMemReadByte(k1375 + EmRegsSED1375::kLookUpData), 0x00u);
    EXPECT_EQ(EmMemReadByte(k1375 + EmRegsSED1375::kLookUpData), 0x30u);  // entry 6
}

TEST_F(SED1375Test, RegistersResetAndReadAsTheChipDoes) {
    EXPECT_EQ(EmMemReadByte(k1375 + EmRegsSED1375::kRevisionCode), 0x24u);
    // Writes to the revision code are ignored.
    Set(EmRegsSED1375::kRevisionCode, 0x99);  // read-only
    EXPECT_EQ(EmMemReadByte(k1375 + EmRegsSED1375::kRevisionCode), 0x24u);
    EXPECT_EQ(EmMemReadByte(k1375 + EmRegsSED1375::kRevisionShadow), 0x80u);
    // 0x1F acts as plain storage, which lets the test tell a soft reset (kept) from a hard reset
    // (cleared).
    Set(0x1F, 0x5A);
    EXPECT_EQ(EmMemReadByte(k1375 + 0x1F), 0x5Au);
    EXPECT_EQ(fLcd->LookUpEntry(200), 0xFF000000u);  // opaque black before any write

    EXPECT_TRUE(EmHAL::LcdEnabled());
    // Bit 0x08 of mode register 0 turns the LCD off.
    Set(EmRegsSED1375::kModeRegister0, 0x08);
    EXPECT_FALSE(EmHAL::LcdEnabled());
    fLcd->Reset(false);
    EXPECT_EQ(EmMemReadByte(k1375 + 0x1F), 0x5Au);
    fLcd->Reset(true);
    EXPECT_EQ(EmMemReadByte(k1375 + 0x1F), 0x00u);
}

TEST_F(SED1375Test, OtherGeometriesAndStartsPastTheVideoMemoryGiveNoFrame) {
    ScreenFrame frame = NewFrame();
    // Right after reset the geometry is not 160 by 160, so no frame is produced.
    EXPECT_FALSE(fLcd->FillScreenFrame(frame, true));  // reset: no 160x160 panel set up
    Show160(3);
    EXPECT_TRUE(fLcd->FillScreenFrame(frame, true));
    // Start (in 16-bit words) so that the 160 lines of 160 bytes end one byte past 80 KiB.
    const uint32_t words = (81920 - 25600) / 2 + 1;
    Set(EmRegsSED1375::kStartAddress0, uint8_t(words));
    Set(EmRegsSED1375::kStartAddress1, uint8_t(words >> 8));
    EXPECT_FALSE(fLcd->FillScreenFrame(frame, true));
    // 28,161 is 0x6E01, so lowering only the low byte gives 28,160 words, and the picture ends
    // exactly at 81,920 bytes.
    Set(EmRegsSED1375::kStartAddress0, uint8_t(words - 1));
    EXPECT_TRUE(fLcd->FillScreenFrame(frame, true));
    // A top byte of 0xFF puts the start at 0xFF0000 words or more.
    Set(EmRegsSED1375::kStartAddress2, 0xFF);  // tens of MiB past the buffer
    EXPECT_FALSE(fLcd->FillScreenFrame(frame, true));
}

TEST_F(SED1375Test, OnlyChangedLinesAreCopied) {
    Show160(0);
    ScreenFrame frame = NewFrame();
    ASSERT_TRUE(fLcd->FillScreenFrame(frame, true));
    // Register writes set kScreenDirtyAll; clearing it leaves only the controller's own line
    // comparison to decide which lines changed.
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    EmMemWriteByte(EmRegsSED1375::kVideoBase + 20 * 7 + 3, 0xFF);  // line 7 at one bit per pixel
    frame.hasChanges = true;
    ASSERT_TRUE(fLcd->FillScreenFrame(frame, false));
    EXPECT_TRUE(frame.hasChanges);
    EXPECT_EQ(frame.firstDirtyLine, 7u);
    EXPECT_EQ(frame.lastDirtyLine, 7u);
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    // With no writes since the last fill, the call itself reports that nothing changed.
    ASSERT_TRUE(fLcd->FillScreenFrame(frame, false));
    EXPECT_FALSE(frame.hasChanges);
}

// ---------------------------------------------------------------------------------------------
// Fixture rows of the Python converter.

struct FixtureRow {
    // controller is 0 for the SED1375 and 1 for the SED1376; start is in bytes; flag bit 0 sets
    // display-mode bit 0x40 and flag bit 1 sets the special-effects bit 0x40 (SED1376 only).
    uint32_t controller, depth, flags, start;
    // palette holds 256 red, green, blue triples (768 bytes); video is the memory image to load.
    std::vector<uint8_t> palette, video;
    // pixels holds the 160 × 160 expected 32-bit values.
    std::vector<uint32_t> pixels;
};

// Words are copied in host byte order. The file holds a row count, then for each row: four words,
// 768 palette bytes, a length word, that many video bytes, and 25,600 pixel words.
std::vector<FixtureRow> ReadFixtureRows() {
    std::ifstream in(SED_FIXTURES, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t at = 0;
    auto word = [&] {
        uint32_t value = 0;
        // word() yields 0 once the bytes run out but still advances, so a short file shows up in
        // the final check that every byte was consumed exactly.
        if (at + 4 <= bytes.size()) std::memcpy(&value, bytes.data() + at, 4);
        at += 4;
        return value;
    };
    std::vector<FixtureRow> rows(word());
    for (FixtureRow& row : rows) {
        row.controller = word();
        row.depth = word();
        row.flags = word();
        row.start = word();
        row.palette.assign(bytes.begin() + long(at), bytes.begin() + long(at + 768));
        at += 768;
        const uint32_t length = word();
        row.video.assign(bytes.begin() + long(at), bytes.begin() + long(at + length));
        at += length;
        row.pixels.resize(160 * 160);
        std::memcpy(row.pixels.data(), bytes.data() + at, row.pixels.size() * 4);
        at += row.pixels.size() * 4;
    }
    EXPECT_EQ(at, bytes.size()) << SED_FIXTURES;
    return rows;
}

void ExpectPicture(const ScreenFrame& frame, const FixtureRow& row) {
    // The frame reports 24 bits per pixel, yet each pixel is read as a 4-byte word at (y × 160 +
    // x) × 4, one 32-bit word per pixel.
    ASSERT_EQ(frame.lineWidth, 160u);
    ASSERT_EQ(frame.lines, 160u);
    ASSERT_EQ(frame.bpp, 24);
    int mismatches = 0;
    // Reporting stops after five mismatching pixels, so a wrong picture gives five messages
    // instead of thousands.
    for (uint32_t y = 0; y < 160 && mismatches < 5; ++y)
        for (uint32_t x = 0; x < 160 && mismatches < 5; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, frame.buffer.data() + (y * 160 + x) * 4, 4);
            if (pixel != row.pixels[y * 160 + x]) {
                ++mismatches;
                ADD_FAILURE() << "pixel (" << x << ", " << y << "): " << std::hex << pixel << " expected "
                              << row.pixels[y * 160 + x];
            }
        }
}

TEST_F(SED1375Test, PicturesMatchTheConverter) {
    for (const FixtureRow& row : ReadFixtureRows()) {
        if (row.controller != 0) continue;
        SCOPED_TRACE(testing::Message() << "depth code " << row.depth << " start " << row.start);
        // Video bytes go in through bus writes, like guest code would write them.
        for (size_t i = 0; i < row.video.size(); ++i) EmMemWriteByte(EmRegsSED1375::kVideoBase + uint32_t(i), row.video[i]);
        // Setting address 0 and then streaming all 768 components fills entries 0 to 255, since
        // the index moves on after each blue.
        Set(EmRegsSED1375::kLookUpAddress, 0);
        for (uint8_t component : row.palette) Set(EmRegsSED1375::kLookUpData, component);
        // The SED1375 start is counted in 16-bit words and spread over three registers.
        const uint32_t words = row.start / 2;
        Set(EmRegsSED1375::kStartAddress0, uint8_t(words));
        Set(EmRegsSED1375::kStartAddress1, uint8_t(words >> 8));
        Set(EmRegsSED1375::kStartAddress2, uint8_t(words >> 16));
        Show160(uint8_t(row.depth));
        ScreenFrame frame = NewFrame();
        ASSERT_TRUE(fLcd->FillScreenFrame(frame, false));
        ASSERT_TRUE(frame.hasChanges);
        EXPECT_EQ(frame.firstDirtyLine, 0u);
        EXPECT_EQ(frame.lastDirtyLine, 159u);
        ExpectPicture(frame, row);
    }
}

TEST_F(SED1376Test, PicturesMatchTheConverter) {
    for (const FixtureRow& row : ReadFixtureRows()) {
        if (row.controller != 1) continue;
        SCOPED_TRACE(testing::Message() << "depth code " << row.depth << " flags " << row.flags);
        for (size_t i = 0; i < row.video.size(); ++i) EmMemWriteByte(EmRegsSED1376::kVideoBase + uint32_t(i), row.video[i]);
        for (uint32_t i = 0; i < 256; ++i)
            SetColour(uint8_t(i), row.palette[3 * i], row.palette[3 * i + 1], row.palette[3 * i + 2]);
        // The SED1376 start is counted in 32-bit units, hence the division by 4.
        const uint32_t words = row.start / 4;
        Set(EmRegsSED1376::kStartAddress0, uint8_t(words));
        Set(EmRegsSED1376::kStartAddress1, uint8_t(words >> 8));
        Set(EmRegsSED1376::kStartAddress2, uint8_t(words >> 16));
        Show160(uint8_t(row.depth));
        // Written after Show160, which leaves bit 0x40 clear.
        Set(EmRegsSED1376::kDisplayMode, uint8_t(row.depth | (row.flags & 1 ? 0x40 : 0)));
        Set(EmRegsSED1376::kSpecialEffects, row.flags & 2 ? 0x40 : 0);
        ScreenFrame frame = NewFrame();
        ASSERT_TRUE(fLcd->FillScreenFrame(frame, false));
        ExpectPicture(frame, row);
    }
}

// ---------------------------------------------------------------------------------------------

TEST_F(SED1376Test, PaletteWritesWidenSixBitsAndReadBack) {
    // Components written in any order are staged until the index write commits them.
    Set(EmRegsSED1376::kBlueWrite, 0xFF);
    Set(EmRegsSED1376::kGreenWrite, 0x80);
    Set(EmRegsSED1376::kRedWrite, 0x40);
    Set(EmRegsSED1376::kPaletteWriteIndex, 3);
    // Six bits are kept and widened by repeating their top two bits: 0x40 becomes 0x41, 0x80
    // becomes 0x82 and 0xFF stays 0xFF, packed as 0xAABBGGRR.
    EXPECT_EQ(fLcd->PaletteEntry(3), 0xFFFF8241u);  // red 0x41, green 0x82, blue 0xFF
    // The write index reads back 0 after the commit.
    EXPECT_EQ(EmMemReadByte(k1376 + EmRegsSED1376::kPaletteWriteIndex), 0u);
    EXPECT_EQ(fLcd->PaletteEntry(4), 0xFF000000u);  // opaque black before any write

    // Reading back returns the stored six bits in the high part, so blue 0xFF comes back as 0xFC
    // and red stays 0x40, not the widened 0x41.
    Set(EmRegsSED1376::kPaletteReadIndex, 3);
    EXPECT_EQ(EmMemReadByte(k1376 + EmRegsSED1376::kRedRead), 0x40u);
    EXPECT_EQ(EmMemReadByte(k1376 + EmRegsSED1376::kGreenRead), 0x80u);
    EXPECT_EQ(EmMemReadByte(k1376 + EmRegsSED1376::kBlueRead), 0xFCu);
    Set(EmRegsSED1376::kRedRead, 0x11);  // read-only
    EXPECT_EQ(EmMemReadByte(k1376 + EmRegsSED1376::kRedRead), 0x40u);
}

TEST_F(SED1376Test, RegistersResetAndReadAsTheChipDoes) {
    EXPECT_EQ(EmMemReadByte(k1376 + 0x00), 0x28u);
    EXPECT_EQ(EmMemReadByte(k1376 + 0x01), 0x14u);
    EXPECT_EQ(EmMemReadByte(k1376 + EmRegsSED1376::kGpioStatus), 0x80u);
    // An offset with no register reads 0xFF.
    EXPECT_EQ(uint8_t(EmMemReadByte(k1376 + 0x03)), 0xFFu);  // no register
    // A word read joins the two byte registers big-endian, 0x28 then 0x14.
    EXPECT_EQ(EmMemReadWord(k1376 + 0x00), 0x2814u);
    EXPECT_FALSE(EmHAL::LcdEnabled());
    // Writing 0x30 to GPIO control turns on both the LCD and the backlight.
    Set(EmRegsSED1376::kGpioControl, 0x30);
    EXPECT_TRUE(EmHAL::LcdEnabled());
    EXPECT_TRUE(EmHAL::BacklightEnabled());
    gSystemState.screenDirtyMode = kScreenDirtyNone;
    // Any start-address write marks the whole screen dirty.
    Set(EmRegsSED1376::kStartAddress0, 1);
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);
}

TEST_F(SED1376Test, TheGreyTableIsRebuiltOnlyAfterAPaletteChange) {
    // Green 0x40 widens to 0x41; with display-mode bit 0x40 set, the first pixel of the frame
    // shows that entry as grey 0x41.
    SetColour(1, 0x00, 0x40, 0x00);
    Show160(3);
    Set(EmRegsSED1376::kDisplayMode, 0x43);
    EmMemWriteByte(EmRegsSED1376::kVideoBase, 1);
    ScreenFrame frame = NewFrame();
    ASSERT_TRUE(fLcd->FillScreenFrame(frame, true));
    EXPECT_EQ(Pixel(frame, 0, 0), 0xFF414141u);
    // A palette change seen in colour mode is taken into the grey table at the next grey frame.
    Set(EmRegsSED1376::kDisplayMode, 0x03);
    ASSERT_TRUE(fLcd->FillScreenFrame(frame, true));
    // The palette change happens while colour mode is on; the grey frame after it must show the
    // new value 0x82, not the earlier 0x41 kept from before.
    SetColour(1, 0x00, 0x80, 0x00);
    Set(EmRegsSED1376::kDisplayMode, 0x43);
    ASSERT_TRUE(fLcd->FillScreenFrame(frame, true));
    EXPECT_EQ(Pixel(frame, 0, 0), 0xFF828282u);
}

TEST_F(SED1376Test, OtherWindowsAndStartsPastTheVideoMemoryGiveNoFrame) {
    ScreenFrame frame = NewFrame();
    EXPECT_FALSE(fLcd->FillScreenFrame(frame, true));
    Show160(4);
    EXPECT_TRUE(fLcd->FillScreenFrame(frame, true));
    Set(EmRegsSED1376::kVerticalStart0, 1);
    EXPECT_FALSE(fLcd->FillScreenFrame(frame, true));
    Set(EmRegsSED1376::kVerticalStart0, 0);
    // 16-bit lines take 51,200 bytes: a start one word too far leaves the 80 KiB.
    const uint32_t words = (81920 - 51200) / 4 + 1;
    Set(EmRegsSED1376::kStartAddress0, uint8_t(words));
    Set(EmRegsSED1376::kStartAddress1, uint8_t(words >> 8));
    EXPECT_FALSE(fLcd->FillScreenFrame(frame, true));
    Set(EmRegsSED1376::kStartAddress0, uint8_t(words - 1));
    EXPECT_TRUE(fLcd->FillScreenFrame(frame, true));
    Set(EmRegsSED1376::kStartAddress2, 0xFF);
    EXPECT_FALSE(fLcd->FillScreenFrame(frame, true));
    // The buffer is one byte short of 160 × 160 × 4 = 102,400, and the start is back at 0, so the
    // buffer size alone must cause the refusal.
    ScreenFrame small;
    small.buffer.resize(160 * 160 * 4 - 1);
    Set(EmRegsSED1376::kStartAddress2, 0);
    EXPECT_FALSE(fLcd->FillScreenFrame(small, true));
}

// ---------------------------------------------------------------------------------------------
// Chunks.

template <class Block>
std::vector<uint8_t> Chunk(Block& block) { return SavestateBytes(block); }

// The chunk's body (after the container's count and table of one entry).
uint32_t* Body(std::vector<uint8_t>& bytes) { return reinterpret_cast<uint32_t*>(bytes.data() + 12); }

// Succeeds only if the container parses and the block's Load leaves the loader unfailed.
template <class Block>
bool LoadBytes(Block& block, const std::vector<uint8_t>& bytes) {
    SavestateLoader loader;
    if (!loader.Load(bytes.data(), bytes.size())) return false;
    block.Load(loader);
    return !loader.Failed();
}

TEST_F(SED1375Test, ChunkRoundTripsAndReadsVersionOne) {
    Set(EmRegsSED1375::kLookUpAddress, 7);
    // Three writes fill red, green and blue of entry 7; the fourth is entry 8's red, leaving index
    // 8 waiting for green.
    for (uint8_t v : {0x10, 0x20, 0x30, 0x40}) Set(EmRegsSED1375::kLookUpData, v);  // phase green of 8
    Show160(2);
    SavestateProbe probe;
    std::vector<uint8_t> saved = SavestateBytes(*fLcd, probe);
    // The chunk recorded under id 0xC0 must have this size.
    EXPECT_EQ(probe.Chunks().at(0xC0), 266u);
    // A hard reset first, so the checks that follow can only pass through the load.
    fLcd->Reset(true);
    ASSERT_TRUE(LoadBytes(*fLcd, saved));
    // Saving again after the load must give the same bytes as before.
    EXPECT_EQ(Chunk(*fLcd), saved);
    EXPECT_EQ(fLcd->LookUpEntry(7), 0xFF332211u);
    // Past the version word and 256 palette words, the ninth word packs the index and the phase as
    // index << 8 | phase: index 8, phase 1 for green.
    EXPECT_EQ(Body(saved)[1 + 256 + 8], 8u << 8 | 1);

    // Version 1 kept the components in the high nibbles.
    std::vector<uint8_t> old = saved;
    Body(old)[0] = 1;
    // In version 1, 0x00302010 holds red's nibble at 0x10, green's at 0x20 and blue's at 0x30,
    // which widens to the same 0xFF332211.
    Body(old)[1 + 7] = 0x00302010;
    ASSERT_TRUE(LoadBytes(*fLcd, old));
    EXPECT_EQ(fLcd->LookUpEntry(7), 0xFF332211u);
}

TEST_F(SED1375Test, ChunksThatCannotBeTakenAreRefusedWithoutChangingTheBlock) {
    Set(EmRegsSED1375::kLookUpAddress, 1);
    Set(EmRegsSED1375::kLookUpData, 0xF0);
    const std::vector<uint8_t> saved = Chunk(*fLcd);
    struct Case {
        const char* what;
        size_t word;
        uint32_t value;
    };
    // A version above what the loader takes, a phase of 3 (past blue at 2), and an index of 0x100
    // (past the 256 entries).
    for (const Case& c : {Case{"newer version", 0, 3}, Case{"phase past blue", 1 + 256 + 8, 3},
                          Case{"index past the table", 1 + 256 + 8, 0x100 << 8}}) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = saved;
        Body(bad)[c.word] = c.value;
        fLcd->Reset(true);
        EXPECT_FALSE(LoadBytes(*fLcd, bad));
        // Entry 1 was 0xFF in red when the chunk was saved, so opaque black shows that no part of
        // the refused chunk was applied.
        EXPECT_EQ(fLcd->LookUpEntry(1), 0xFF000000u);
    }
    // A container made of one zero word has no chunks at all; loading from it must mark the loader
    // as failed.
    SavestateLoader empty;
    const uint32_t none[1] = {0};
    ASSERT_TRUE(empty.Load(none, sizeof none));
    fLcd->Load(empty);
    EXPECT_TRUE(empty.Failed());
}

TEST_F(SED1376Test, ChunkRoundTripsAndReadsVersionOne) {
    SetColour(9, 0x10, 0x20, 0x30);
    Show160(3);
    SavestateProbe probe;
    std::vector<uint8_t> saved = SavestateBytes(*fLcd, probe);
    // The chunk recorded under id 0xB0 must have this size.
    EXPECT_EQ(probe.Chunks().at(0xB0), 302u);
    fLcd->Reset(true);
    // Entry 9 is cleared after the reset, so its value can only come back through the load.
    SetColour(9, 0, 0, 0);
    ASSERT_TRUE(LoadBytes(*fLcd, saved));
    EXPECT_EQ(Chunk(*fLcd), saved);
    // 0x10, 0x20 and 0x30 keep their values through the six-bit widening, packed as 0xFF302010.
    EXPECT_EQ(fLcd->PaletteEntry(9), 0xFF302010u);

    // Version 1: red, green, blue in the three high bytes of each word.
    std::vector<uint8_t> old = saved;
    Body(old)[0] = 1;
    // Version 1 keeps red, green and blue in the top three bytes, and the low byte 0xAA is
    // dropped.
    Body(old)[1 + 9] = 0x102030AA;
    ASSERT_TRUE(LoadBytes(*fLcd, old));
    EXPECT_EQ(fLcd->PaletteEntry(9), 0xFF302010u);

    // A version of 3 is refused.
    Body(old)[0] = 3;
    EXPECT_FALSE(LoadBytes(*fLcd, old));
    // The chunk is cut to its 12 header bytes plus 100 body words, and the container's third word
    // is set to 100; such a chunk must be refused.
    std::vector<uint8_t> shortChunk(saved.begin(), saved.begin() + 12 + 4 * 100);
    reinterpret_cast<uint32_t*>(shortChunk.data())[2] = 100;
    EXPECT_FALSE(LoadBytes(*fLcd, shortChunk));
}

}  // namespace
