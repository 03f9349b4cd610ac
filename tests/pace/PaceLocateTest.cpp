// The search for PACE and the patches of the ROM's runtime routines, on images built here.
#include <gtest/gtest.h>

#include <string>

#include "FakePace.h"

using namespace fakepace;

namespace {

// Holds what Locate captured from the two streams, so the tests can compare the search's messages
// word for word.
struct Output {
    std::string out, err;
};

// Captures stdout and stderr around paceLocateAndPatch, which patches the image in place and fills
// info. The tests show that base only shifts the printed and recorded addresses: the same offsets
// are found at base 0 and at kPvRomBase.
Output Locate(std::vector<uint8_t>& image, uint32_t base, PaceHookInfo* info) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    paceLocateAndPatch(info, base, image.data(), uint32_t(image.size()));
    return {testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
}

// The memcpy avoids an unaligned or type-punned read at any offset. The result is in the host's
// byte order.
uint32_t Word(const std::vector<uint8_t>& image, uint32_t offset) {
    uint32_t word;
    std::memcpy(&word, &image[offset], 4);
    return word;
}

// The expected stdout of a full success: the entry line, the nine callout lines in StubOffset
// order 0 to 8, and then the patch line. %#010x gives 0x and eight hex digits, so base 0 prints
// the entry as 0x00001000.
constexpr char kFoundLines[] =
    "found PACE entry at %#010x\n"
    "found PACE callout for syscall at %#010x\n"
    "found PACE callout for divu at %#010x\n"
    "found PACE callout for divs at %#010x\n"
    "found PACE callout for illegal instruction at %#010x\n"
    "found PACE callout for line 1010 at %#010x\n"
    "found PACE callout for line 1111 at %#010x\n"
    "found PACE callout for trap 0 at %#010x\n"
    "found PACE callout for trap 8 at %#010x\n"
    "found PACE callout for unimplemented instruction at %#010x\n"
    "patching PACE\n";

// The arguments must follow the line order of kFoundLines. The eleven lines fit well inside the
// 1024 bytes.
std::string Expected(uint32_t base) {
    char text[1024];
    std::snprintf(text, sizeof text, kFoundLines, base + kPaceOffset, base + StubOffset(0), base + StubOffset(1),
                  base + StubOffset(2), base + StubOffset(3), base + StubOffset(4), base + StubOffset(5),
                  base + StubOffset(6), base + StubOffset(7), base + StubOffset(8));
    return text;
}

}  // namespace

// Runs at two bases to show that the base moves every recorded address but not the patch. The
// first three entry words become 0xFFF9ACE0 to 0xFFF9ACE2, the fourth keeps kEntryCode[3], and the
// record gets the entry, the entry + 4 for reentry and the entry + 8 for the callout return.
TEST(PaceLocate, FoundOncePatchesTheEntryAndFillsTheRecordWithTheRomBase) {
    for (uint32_t base : {0u, kPvRomBase}) {
        std::vector<uint8_t> image = LoadRom();
        PaceHookInfo info{};
        Output output = Locate(image, base, &info);
        EXPECT_EQ(output.out, Expected(base));
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(Word(image, kPaceOffset), 0xFFF9ACE0u);
        EXPECT_EQ(Word(image, kPaceOffset + 4), 0xFFF9ACE1u);
        EXPECT_EQ(Word(image, kPaceOffset + 8), 0xFFF9ACE2u);
        EXPECT_EQ(Word(image, kPaceOffset + 12), kEntryCode[3]);
        EXPECT_EQ(info.entryAddr, base + kPaceOffset);
        EXPECT_EQ(info.reenterAddr, base + kPaceOffset + 4);
        EXPECT_EQ(info.calloutReturnAddr, base + kPaceOffset + 8);
        EXPECT_EQ(info.syscall, base + StubOffset(kSyscall));
        EXPECT_EQ(info.divu, base + StubOffset(kDivu));
        EXPECT_EQ(info.divs, base + StubOffset(kDivs));
        EXPECT_EQ(info.illegalInstruction, base + StubOffset(kIllegal));
        EXPECT_EQ(info.line1010, base + StubOffset(kLine1010));
        EXPECT_EQ(info.line1111, base + StubOffset(kLine1111));
        EXPECT_EQ(info.trap0, base + StubOffset(kTrap0));
        EXPECT_EQ(info.trap8, base + StubOffset(kTrap8));
        EXPECT_EQ(info.unimplementedInstruction, base + StubOffset(kUnimplemented));
    }
}

// Each failure prints only to stderr, leaves the image byte for byte unchanged and leaves
// entryAddr at 0. With three copies, the search gives up at the second one. A 104-byte image
// leaves 104 - 104 = 0 offsets to search, so even a copy at 0 is missed.
TEST(PaceLocate, NotFoundOrFoundTwiceLeavesEverythingAlone) {
    struct Case {
        const char* name;
        uint32_t size;
        std::vector<uint32_t> copies;
        std::string err;
    };
    const Case cases[] = {
        {"none", 0x9000, {}, "unable to locate PACE, will not be patched\n"},
        {"twice", 0x9000, {kPaceOffset, 0x7000},
         "PACE signature found in both 0x00001000 and 0x00007000, PACE will not be patched\n"},
        {"third copy not reached", 0x9000, {0x100, 0x200, 0x300},
         "PACE signature found in both 0x00000100 and 0x00000200, PACE will not be patched\n"},
        // The search stops below size - 104: a copy ending exactly at the end is not seen.
        {"ending at the image end", 0x9000, {0x9000 - 104}, "unable to locate PACE, will not be patched\n"},
        {"image of exactly 104 bytes", 104, {0}, "unable to locate PACE, will not be patched\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> image(c.size, 0);
        for (uint32_t at : c.copies) PutEntryCode(image, at);
        std::vector<uint8_t> before = image;
        PaceHookInfo info{};
        Output output = Locate(image, kPvRomBase, &info);
        EXPECT_EQ(output.out, "");
        EXPECT_EQ(output.err, c.err);
        EXPECT_EQ(image, before);
        EXPECT_EQ(info.entryAddr, 0u);
    }
}

// The entry is found and printed first, so stdout starts with its line. A word at the callout's
// distance that is a conditional branch, a MOV or a conditional BL then stops everything before
// the patch line, and the image stays untouched. The message puts the name straight after "for".
TEST(PaceLocate, ACalloutThatIsNoBranchStopsThePatch) {
    struct Case {
        Callout callout;
        uint32_t word;
        const char* name;
    };
    const Case cases[] = {
        {kSyscall, 0x0A000010, "syscall"},        // BEQ: conditional
        {kTrap8, 0xE1A00000, "trap 8"},           // MOV
        {kUnimplemented, 0x1B000004, "unimplemented instruction"},  // BLNE
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image = LoadRom();
        Put32(image, kPaceOffset + kDistance[c.callout], c.word);
        std::vector<uint8_t> before = image;
        PaceHookInfo info{};
        Output output = Locate(image, 0, &info);
        EXPECT_EQ(output.err, std::string("unable to locate callout for") + c.name + ", PACE will not be patched\n");
        EXPECT_EQ(output.out.substr(0, 31), "found PACE entry at 0x00001000\n");
        EXPECT_EQ(output.out.find("patching PACE"), std::string::npos);
        EXPECT_EQ(image, before);
        EXPECT_EQ(info.entryAddr, 0u);
    }
}

// With only 0x200 bytes after the entry, the syscall callout word lies outside the image. It is
// reported as missing instead of being read from beyond the buffer.
TEST(PaceLocate, CalloutWordsPastTheImageEndAreNotRead) {
    std::vector<uint8_t> image(kPaceOffset + 0x200, 0);
    PutEntryCode(image, kPaceOffset);
    PaceHookInfo info{};
    Output output = Locate(image, 0, &info);
    EXPECT_EQ(output.err, "unable to locate callout forsyscall, PACE will not be patched\n");
    EXPECT_EQ(info.entryAddr, 0u);
}

// Each target is the offset rounded down to a word, plus 8, plus the signed 24-bit field times 4.
// BLX (0xFA/0xFB) also adds 1 for Thumb, and its H bit adds 2 more. For example, 0xEA000010 at
// 0x102 gives 0x100 + 8 + 0x40 = 0x148, and 0xFAFFFFFF at 0x100 gives 0x100 + 8 - 4 + 1 = 0x105.
// Words that are not branches, such as BEQ or BX LR, give 0.
TEST(PaceLocate, BranchTargets) {
    struct Case {
        uint32_t word;
        uint32_t offset;
        uint32_t target;
    };
    const Case cases[] = {
        {0xEA000000, 0x100, 0x108},  // B to +8
        {0xEBFFFFFE, 0x100, 0x100},  // BL to itself
        {0xEA000010, 0x102, 0x148},  // offset rounded down to the word
        {0xFA000004, 0x100, 0x119},  // BLX H = 0: Thumb
        {0xFB000004, 0x100, 0x11B},  // BLX H = 1: two bytes further
        {0xFAFFFFFF, 0x100, 0x105},
        {0x0A000004, 0x100, 0},      // BEQ
        {0xE12FFF1E, 0x100, 0},      // BX LR
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> image(0x200, 0);
        Put32(image, c.offset & ~3u, c.word);
        EXPECT_EQ(paceBranchTarget(image.data(), c.offset), c.target) << std::hex << c.word;
    }
}

namespace {

// The five routines as the patcher knows them, each at its own offset of a zero image, with
// the word that replaces its first instruction.
struct RoutineCase {
    // Used in the tests as the label for each routine.
    const char* name;
    // Every instruction the patcher must match, in order, starting with the word it replaces.
    std::vector<uint32_t> words;
    // The word that replaces the routine's first instruction after patching.
    uint32_t hostCall;
    int wildcard;  // index of the BCS word, -1 for none
};

// Built once on first use. Later tests reach routines by index: 0 unsigned divide, 3 signed divide
// by ten and 4 block copy.
const std::vector<RoutineCase>& Routines() {
    static const std::vector<RoutineCase> routines = {
        {"unsigned divide",
         {0xE3A02000, 0xE070C1A1, 0x3A000020, 0xE070C421, 0x3A00000F, 0xE1A00400, 0xE38224FF, 0xE070C221,
          0x3A000017, 0xE070C421, 0x3A000009, 0xE1A00400, 0xE38228FF, 0xE070C421, 0x21A00400, 0x23822CFF,
          0xE070C221, 0x3A00000E, 0xE270C000, 0x2A000000, 0x21A00420, 0xE070C3A1, 0x20411380, 0xE0A22002,
          0xE070C321, 0x20411300, 0xE0A22002, 0xE070C2A1, 0x20411280, 0xE0A22002, 0xE070C221, 0x20411200,
          0xE0A22002, 0xE070C1A1, 0x20411180, 0xE0A22002, 0xE070C121, 0x20411100, 0xE0A22002, 0xE070C0A1,
          0x20411080, 0xE0A22002, 0xE070C001, 0x20411000, 0xE0B22002, 0x2AFFFFE5, 0xE1A00002, 0xE12FFF1E},
         0xFFF9EE90, 19},
        {"signed divide",
         {0xE2102480, 0x42600000, 0xE0323041, 0x22611000, 0xE070C1A1, 0x3A000020, 0xE070C421, 0x3A00000F,
          0xE1A00400, 0xE38224FF, 0xE070C221, 0x3A000017, 0xE070C421, 0x3A000009, 0xE1A00400, 0xE38228FF,
          0xE070C421, 0x21A00400, 0x23822CFF, 0xE070C221, 0x3A00000E, 0xE270C000, 0x2A000000, 0x21A00420,
          0xE070C3A1, 0x20411380, 0xE0A22002, 0xE070C321, 0x20411300, 0xE0A22002, 0xE070C2A1, 0x20411280,
          0xE0A22002, 0xE070C221, 0x20411200, 0xE0A22002, 0xE070C1A1, 0x20411180, 0xE0A22002, 0xE070C121,
          0x20411100, 0xE0A22002, 0xE070C0A1, 0x20411080, 0xE0A22002, 0xE070C001, 0x20411000, 0xE0B22002,
          0x2AFFFFE5, 0xE0320FC3, 0xE0800FA3, 0x22611000, 0xE12FFF1E},
         0xFFF9EE91, 22},
        {"unsigned divide by ten",
         {0xE240100A, 0xE0400120, 0xE0800220, 0xE0800420, 0xE0800820, 0xE1A001A0, 0xE0802100, 0xE0511082,
          0x52800001, 0x4281100A, 0xE12FFF1E},
         0xFFF9EE92, -1},
        {"signed divide by ten",
         {0xE1B03000, 0x42600000, 0xE240100A, 0xE0400120, 0xE0800220, 0xE0800420, 0xE0800820, 0xE1A001A0,
          0xE0802100, 0xE0511082, 0x52800001, 0x4281100A, 0xE1B03003, 0x42600000, 0x42611000, 0xE12FFF1E},
         0xFFF9EE93, -1},
        {"block copy",
         {0xE92D4010, 0xE2522020, 0x3A000005, 0x28B15018, 0x28A05018, 0x28B15018, 0x28A05018, 0x22522020,
          0x2AFFFFF9, 0xE1B0CE02, 0x28B15018, 0x28A05018, 0x48B10018, 0x48A00018, 0xE8BD4010, 0xE1B0CF02,
          0x24913004, 0x24803004, 0x012FFF1E, 0xE1B02F82, 0x44D12001, 0x24D13001, 0x24D1C001, 0x44C02001,
          0x24C03001, 0x24C0C001, 0xE12FFF1E},
         0xFFF9EE94, -1},
    };
    return routines;
}

// Writes the words one after another from offset, four bytes apart.
void Place(std::vector<uint8_t>& image, uint32_t offset, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) Put32(image, uint32_t(offset + 4 * i), words[i]);
}

}  // namespace

// Places two copies of each routine 8 zero bytes apart, starting at 0x10. The second copy's BCS
// carries another offset, which shows that only that word's offset is free. The 155 words, twice,
// plus the gaps end at 0x10 + 1240 + 80 = 1336 bytes, well inside 0x2000.
TEST(RomPatcher, EveryCopyOfEveryRoutineGetsItsHostCallWord) {
    std::vector<uint8_t> image(0x2000, 0);
    std::vector<std::pair<uint32_t, uint32_t>> expected;  // offset, first word after patching
    uint32_t at = 0x10;
    for (const RoutineCase& routine : Routines()) {
        for (int copy = 0; copy < 2; ++copy) {
            std::vector<uint32_t> words = routine.words;
            // The BCS offset is free: the second copy carries another one.
            if (routine.wildcard >= 0) words[routine.wildcard] = copy ? 0x2A123456 : 0x2AFFFFFF;
            Place(image, at, words);
            expected.push_back({at, routine.hostCall});
            at += uint32_t(words.size() * 4) + 8;
        }
    }
    std::vector<uint8_t> before = image;
    romPatcherApply(image.data(), uint32_t(image.size()));
    // Putting back each expected first word from the copy and then comparing whole images shows
    // that no other byte was written.
    for (auto [offset, word] : expected) {
        EXPECT_EQ(Word(image, offset), word) << std::hex << offset;
        Put32(image, offset, Word(before, offset));
    }
    EXPECT_EQ(image, before);  // nothing else changed
}

// Each case breaks one routine in a single way. The BCS slot still needs its CS condition, all
// other words must match exactly, and a routine cut short at the image end is not matched.
TEST(RomPatcher, NearMissesAreLeftAlone) {
    struct Case {
        const char* name;
        int routine;
        int word;           // replaced word, -1 for none
        uint32_t value;
        int32_t cut;        // bytes missing from the image's end, relative to the routine's end
    };
    const Case cases[] = {
        {"unsigned divide: BCC instead of BCS", 0, 19, 0x3A000004, 0},
        {"signed divide: BCS with AL", 1, 22, 0xEA000004, 0},
        {"unsigned divide: a changed exact word", 0, 20, 0x21A00421, 0},
        {"block copy: last word differs", 4, 26, 0xE12FFF1F, 0},
        {"divide by ten cut by its last word", 2, -1, 0, 4},
        {"block copy cut by one byte", 4, -1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint32_t> words = Routines()[c.routine].words;
        if (c.word >= 0) words[c.word] = c.value;
        // The image is the routine at 0x20 minus cut bytes, copied from a full build. Divide by
        // ten with a cut of 4 gives 0x20 + 44 - 4 = 72 bytes, which drops its final BX LR.
        std::vector<uint8_t> image(0x20 + words.size() * 4 - c.cut, 0);
        std::vector<uint8_t> full(0x20 + words.size() * 4, 0);
        Place(full, 0x20, words);
        std::copy(full.begin(), full.begin() + image.size(), image.begin());
        std::vector<uint8_t> before = image;
        romPatcherApply(image.data(), uint32_t(image.size()));
        EXPECT_EQ(image, before);
    }
}

// Signed divide by ten fills the image exactly: 0x40 + 64 = 128 bytes. Unlike the PACE search, the
// patcher still sees a routine whose last word is the image's last word.
TEST(RomPatcher, RoutineEndingExactlyAtTheImageEndIsPatched) {
    const RoutineCase& routine = Routines()[3];
    std::vector<uint8_t> image(0x40 + routine.words.size() * 4, 0);
    Place(image, 0x40, routine.words);
    romPatcherApply(image.data(), uint32_t(image.size()));
    EXPECT_EQ(Word(image, 0x40), routine.hostCall);
}

// Images up to one word and a bit, filled with a byte from an instruction's top, must come through
// unchanged. No routine fits in them.
TEST(RomPatcher, ShortImagesAreLeftAlone) {
    for (uint32_t size : {0u, 1u, 3u, 4u, 7u}) {
        std::vector<uint8_t> image(size, 0xE3);
        std::vector<uint8_t> before = image;
        romPatcherApply(image.data(), size);
        EXPECT_EQ(image, before);
    }
}

// Building the Rig runs the search at the ROM base, with the same messages as Expected. The
// patched entry word 0xFFF9ACE0 shows up in the ROM's shadow buffer, while a read through the rig
// still returns the original kEntryCode[0].
TEST(PaceLocate, TheSocPatchesTheFetchCopyWhileDataReadsSeeTheRom) {
    testing::internal::CaptureStdout();
    Rig rig;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, Expected(kPvRomBase));
    EXPECT_EQ(rig.soc->paceHookInfo->entryAddr, kPvRomBase + kPaceOffset);
    uint32_t shadow;
    std::memcpy(&shadow, rig.soc->rom->shadow.get() + kPaceOffset, 4);
    EXPECT_EQ(shadow, 0xFFF9ACE0u);
    EXPECT_EQ(rig.Word(kPvRomBase + kPaceOffset), kEntryCode[0]);
}
