/*
 * Locates PACE in a ROM image by testing every word-aligned offset against a fixed 26-word entry
 * sequence. It then resolves nine callouts as branch targets at fixed distances from that entry,
 * and only then overwrites the entry's first three words with host-call words and fills a
 * PaceHookInfo. Separately, romPatcherApply searches the image for five known routines, compared
 * word by word with one wildcard word, and replaces the first word of each copy with that
 * routine's host-call word. All image words are read and written little-endian through LoadWord
 * and StoreWord.
 */
#include "pace/PaceHooks.h"

#include <cstdio>
#include <cstring>

#include "pace/NativeCore.h"

namespace {

// Compared exactly at each candidate offset; one differing word rejects the offset.
constexpr uint32_t kPaceSignature[26] = {
    0xE92D4FF1, 0xE59D0000, 0xE590A044, 0xE5904048, 0xE2805004, 0xE2806024, 0xE0DA70B2, 0xE28FB044,
    0xEA000001, 0xE3140CC0, 0x1A001747, 0xE1A08407, 0xE1888427, 0xE2080CF0, 0xE79B0520, 0xE0DA70B2,
    0xE08BF000, 0xE59D0000, 0xE24AA002, 0xE580A044, 0xE5804048, 0xE5808000, 0xE59D9018, 0xE3A00000,
    0xE8BD4FF2, 0xE12FFF1E,
};
constexpr uint32_t kPaceSignatureBytes = sizeof kPaceSignature;

// The callouts in the order they are resolved, with their distance from the entry code.
struct Callout {
    const char* name;
    // Byte distance from the signature's start to the branch word whose target is the callout;
    // every distance listed is a multiple of 4.
    uint32_t distance;
    // The PaceHookInfo member that receives the callout's guest address, assigned through .* once
    // the branch decodes.
    uint32_t PaceHookInfo::*field;
};
constexpr Callout kCallouts[] = {
    {"syscall", 0x5B6C, &PaceHookInfo::syscall},
    {"divu", 0x2D88, &PaceHookInfo::divu},
    {"divs", 0x2D34, &PaceHookInfo::divs},
    {"illegal instruction", 0x5DE8, &PaceHookInfo::illegalInstruction},
    {"line 1010", 0x5CF0, &PaceHookInfo::line1010},
    {"line 1111", 0x5D2C, &PaceHookInfo::line1111},
    {"trap 0", 0x5AE0, &PaceHookInfo::trap0},
    {"trap 8", 0x5B1C, &PaceHookInfo::trap8},
    {"unimplemented instruction", 0x5E08, &PaceHookInfo::unimplementedInstruction},
};

// Stored over the entry's first three words, whose addresses become entryAddr, reenterAddr and
// calloutReturnAddr in that order.
constexpr uint32_t kPaceEntryWords[3] = {0xFFF9ACE0, 0xFFF9ACE1, 0xFFF9ACE2};

// A routine's code, word by word; kBccWildcard stands for BCS with any offset.
constexpr uint32_t kBccWildcard = 0x2A000000;
// Matched word by word by RoutineAt; only the kBccWildcard word accepts a differing value.
constexpr uint32_t kUdiv[] = {
    0xE3A02000, 0xE070C1A1, 0x3A000020, 0xE070C421, 0x3A00000F, 0xE1A00400, 0xE38224FF, 0xE070C221,
    0x3A000017, 0xE070C421, 0x3A000009, 0xE1A00400, 0xE38228FF, 0xE070C421, 0x21A00400, 0x23822CFF,
    0xE070C221, 0x3A00000E, 0xE270C000, kBccWildcard, 0x21A00420, 0xE070C3A1, 0x20411380, 0xE0A22002,
    0xE070C321, 0x20411300, 0xE0A22002, 0xE070C2A1, 0x20411280, 0xE0A22002, 0xE070C221, 0x20411200,
    0xE0A22002, 0xE070C1A1, 0x20411180, 0xE0A22002, 0xE070C121, 0x20411100, 0xE0A22002, 0xE070C0A1,
    0x20411080, 0xE0A22002, 0xE070C001, 0x20411000, 0xE0B22002, 0x2AFFFFE5, 0xE1A00002, 0xE12FFF1E,
};
constexpr uint32_t kSdiv[] = {
    0xE2102480, 0x42600000, 0xE0323041, 0x22611000, 0xE070C1A1, 0x3A000020, 0xE070C421, 0x3A00000F,
    0xE1A00400, 0xE38224FF, 0xE070C221, 0x3A000017, 0xE070C421, 0x3A000009, 0xE1A00400, 0xE38228FF,
    0xE070C421, 0x21A00400, 0x23822CFF, 0xE070C221, 0x3A00000E, 0xE270C000, kBccWildcard, 0x21A00420,
    0xE070C3A1, 0x20411380, 0xE0A22002, 0xE070C321, 0x20411300, 0xE0A22002, 0xE070C2A1, 0x20411280,
    0xE0A22002, 0xE070C221, 0x20411200, 0xE0A22002, 0xE070C1A1, 0x20411180, 0xE0A22002, 0xE070C121,
    0x20411100, 0xE0A22002, 0xE070C0A1, 0x20411080, 0xE0A22002, 0xE070C001, 0x20411000, 0xE0B22002,
    0x2AFFFFE5, 0xE0320FC3, 0xE0800FA3, 0x22611000, 0xE12FFF1E,
};
constexpr uint32_t kUdiv10[] = {
    0xE240100A, 0xE0400120, 0xE0800220, 0xE0800420, 0xE0800820, 0xE1A001A0,
    0xE0802100, 0xE0511082, 0x52800001, 0x4281100A, 0xE12FFF1E,
};
constexpr uint32_t kSdiv10[] = {
    0xE1B03000, 0x42600000, 0xE240100A, 0xE0400120, 0xE0800220, 0xE0800420, 0xE0800820, 0xE1A001A0,
    0xE0802100, 0xE0511082, 0x52800001, 0x4281100A, 0xE1B03003, 0x42600000, 0x42611000, 0xE12FFF1E,
};
constexpr uint32_t kMemcpy[] = {
    0xE92D4010, 0xE2522020, 0x3A000005, 0x28B15018, 0x28A05018, 0x28B15018, 0x28A05018, 0x22522020,
    0x2AFFFFF9, 0xE1B0CE02, 0x28B15018, 0x28A05018, 0x48B10018, 0x48A00018, 0xE8BD4010, 0xE1B0CF02,
    0x24913004, 0x24803004, 0x012FFF1E, 0xE1B02F82, 0x44D12001, 0x24D13001, 0x24D1C001, 0x44C02001,
    0x24C03001, 0x24C0C001, 0xE12FFF1E,
};

struct Routine {
    const uint32_t* words;
    uint32_t count;
    // The word stored over the routine's first word when a copy is found; its other words stay as
    // loaded.
    uint32_t hostCall;
};
constexpr Routine kRoutines[] = {
    {kUdiv, std::size(kUdiv), 0xFFF9EE90},
    {kSdiv, std::size(kSdiv), 0xFFF9EE91},
    {kUdiv10, std::size(kUdiv10), 0xFFF9EE92},
    {kSdiv10, std::size(kSdiv10), 0xFFF9EE93},
    {kMemcpy, std::size(kMemcpy), 0xFFF9EE94},
};
// Pins each table's length (48, 53, 11, 16 and 27 words), so a dropped or doubled word fails the
// build instead of changing what matches.
static_assert(sizeof kUdiv == 192 && sizeof kSdiv == 212 && sizeof kUdiv10 == 44 && sizeof kSdiv10 == 64 &&
              sizeof kMemcpy == 108);

// Little-endian: bytes 78 56 34 12 give 0x12345678. No bounds check; the callers in this unit
// bound the offset first.
uint32_t LoadWord(const uint8_t* image, uint64_t offset) {
    return uint32_t(image[offset]) | uint32_t(image[offset + 1]) << 8 | uint32_t(image[offset + 2]) << 16 |
           uint32_t(image[offset + 3]) << 24;
}

void StoreWord(uint8_t* image, uint64_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) image[offset + i] = uint8_t(value >> (8 * i));
}

bool SignatureAt(const uint8_t* image, uint64_t offset) {
    for (uint32_t i = 0; i < std::size(kPaceSignature); ++i) {
        if (LoadWord(image, offset + 4 * i) != kPaceSignature[i]) return false;
    }
    return true;
}

bool RoutineAt(const uint8_t* image, uint64_t offset, const Routine& routine) {
    for (uint32_t i = 0; i < routine.count; ++i) {
        uint32_t word = LoadWord(image, offset + 4 * i);
        // For the wildcard only the top byte must match and the low 24 offset bits may be
        // anything: 0x2A000007 matches, 0x3A000007 does not.
        bool match = routine.words[i] == kBccWildcard ? (word >> 24) == (kBccWildcard >> 24) : word == routine.words[i];
        if (!match) return false;
    }
    return true;
}

}  // namespace

bool m68kTrapSkipEnabled = false;

// The SoC constructors reach this unit, so the native core is installed before any CPU exists.
[[maybe_unused]] const bool kNativeCoreInstalled = (paceInstallNativeCore(), true);

uint32_t paceBranchTarget(const uint8_t* romImage, uint32_t offset) {
    offset &= ~3u;
    uint32_t word = LoadWord(romImage, offset);
    // Shifting left 8 and arithmetic right 6 sign-extends the 24-bit field and multiplies it by 4:
    // a field of 0xFFFFFE gives -8, so a branch at 0x100 targets 0x100 + 8 - 8 = 0x100.
    uint32_t imm = uint32_t(int32_t(word << 8) >> 6);
    uint32_t base = offset + 8 + imm;
    switch (word >> 24) {
        case 0xEA:
        case 0xEB: return base;
        // The 0xFA and 0xFB forms get bit 0 set for a Thumb target, and the 0xFB form lands 2
        // bytes further on.
        case 0xFA: return base + 1;
        case 0xFB: return base + 2 + 1;
        default: return 0;
    }
}

void paceLocateAndPatch(PaceHookInfo* info, uint32_t romBase, uint8_t* romImage, uint32_t romSize) {
    uint64_t found = 0;
    bool haveMatch = false;
    // Keeps scanning after a hit so that a second copy is caught; a duplicate returns before
    // anything is written.
    for (uint64_t offset = 0; offset + kPaceSignatureBytes < romSize; offset += 4) {
        if (!SignatureAt(romImage, offset)) continue;
        if (haveMatch) {
            std::fprintf(stderr, "PACE signature found in both %#010x and %#010x, PACE will not be patched\n",
                         unsigned(found), unsigned(offset));
            return;
        }
        haveMatch = true;
        found = offset;
    }
    if (!haveMatch) {
        std::fprintf(stderr, "unable to locate PACE, will not be patched\n");
        return;
    }
    uint32_t entry = romBase + uint32_t(found);
    std::printf("found PACE entry at %#010x\n", entry);

    // Filled in full before *info or the image is touched, so any callout that fails to decode
    // leaves both unchanged.
    PaceHookInfo located{};
    for (const Callout& callout : kCallouts) {
        uint64_t at = found + callout.distance;
        // A callout word past the image's end cannot be a branch.
        uint32_t target = at + 4 <= romSize ? paceBranchTarget(romImage, uint32_t(at)) : 0;
        if (target == 0) {
            std::fprintf(stderr, "unable to locate callout for%s, PACE will not be patched\n", callout.name);
            return;
        }
        // The decoded target is an image offset; adding romBase gives the guest address, keeping
        // bit 0 for a Thumb target.
        located.*callout.field = romBase + target;
        std::printf("found PACE callout for %s at %#010x\n", callout.name, romBase + target);
    }
    for (uint32_t i = 0; i < 3; ++i) StoreWord(romImage, found + 4 * i, kPaceEntryWords[i]);
    located.entryAddr = entry;
    located.reenterAddr = entry + 4;
    located.calloutReturnAddr = entry + 8;
    *info = located;
    std::printf("patching PACE\n");
    std::fflush(stdout);
}

void romPatcherApply(uint8_t* romImage, uint32_t size) {
    // Only whole words are scanned; an image under 4 bytes is left alone.
    uint64_t length = size & ~3u;
    if (length < 4) return;
    for (uint64_t offset = 0; length - offset > 4; offset += 4) {
        // Routines are tried in table order and the first that matches wins; break moves the scan
        // on to the next word.
        for (const Routine& routine : kRoutines) {
            // A routine longer than what remains of the image is skipped, which keeps RoutineAt's
            // reads inside it.
            if (length - offset < uint64_t(routine.count) * 4) continue;
            if (!RoutineAt(romImage, offset, routine)) continue;
            StoreWord(romImage, offset, routine.hostCall);
            break;
        }
    }
}
