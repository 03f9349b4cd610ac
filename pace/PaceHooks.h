// What the SoC constructors hand to the PACE layer: the record of PACE's patched entry and
// callouts, the search that fills it, and the patches of the ROM's runtime routines. Both run
// once on the ROM's instruction-fetch copy while the SoC is built.
//
// This is the thinnest form: PACE is never found (the record stays zeroed, so the system-call
// layer refuses to run) and no routine is patched. The search and the patches replace it here.
#pragma once

#include <cstdint>

#include "vexo/Pace.h"  // PaceHookInfo: the core's hypercalls read it too

// Finds PACE in the fetch copy `romImage` of a ROM mapped at `romBase` and fills `info`.
void paceLocateAndPatch(PaceHookInfo* info, uint32_t romBase, uint8_t* romImage, uint32_t romSize);
// Replaces the first word of the ROM's division and block-copy routines by host-call words.
void romPatcherApply(uint8_t* romImage, uint32_t size);

// The native 68k core skips the system-call words 0xA475 and 0xA476 while this is set.
extern bool m68kTrapSkipEnabled;
