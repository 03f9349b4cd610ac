// What the SoC constructors hand to the PACE layer: the search for PACE, the guest's 68k
// emulator, in the ROM (it fills the record of PACE's patched entry and callouts), and the
// patches of the ROM's runtime routines. Both run once on the ROM's instruction-fetch copy
// while the SoC is built; data reads of the ROM keep seeing the image as loaded.
#pragma once

#include <cstdint>

#include "vexo/Pace.h"  // PaceHookInfo: the core's hypercalls read it too

// Finds PACE by its 104-byte entry code in the fetch copy `romImage` of a ROM mapped at
// `romBase`; when it is there exactly once and all nine callouts decode, overwrites its first
// three words with the PACE host-call words and fills `info`. Reports on stdout/stderr.
void paceLocateAndPatch(PaceHookInfo* info, uint32_t romBase, uint8_t* romImage, uint32_t romSize);
// The ROM offset a B, BL or BLX at `offset` (rounded down to a word) branches to, bit 0 set
// for a Thumb target; 0 for any other word.
uint32_t paceBranchTarget(const uint8_t* romImage, uint32_t offset);
// Replaces the first word of every copy of the ROM's division and block-copy routines by its
// host-call word. Silent.
void romPatcherApply(uint8_t* romImage, uint32_t size);

// The native 68k core skips the system-call words 0xA475 and 0xA476 while this is set.
extern bool m68kTrapSkipEnabled;
