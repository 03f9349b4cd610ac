// The processor's part of the SoC savestate: the native 68k registers, the MMU and CP15 or the
// protection unit and CP15 (by memory model), the system-call dispatcher's pending tail patches
// and the ARM register file, as seven versioned chunks.
#pragma once

struct ArmCpu;
class SavestateProbe;
class Savestate;
class SavestateLoader;

enum : unsigned {
    kChunkCpu = 0x10010,
    kChunkPace = 0x10020,
    kChunkMmu = 0x10030,
    kChunkCp15Mmu = 0x10040,
    kChunkPatchDispatch = 0x10050,
    kChunkMpu = 0x10090,
    kChunkCp15Mpu = 0x100A0,
};

// Declares the chunks of the CPU's memory model; false when the probe refused one.
bool cpuProbeSavestate(ArmCpu* cpu, SavestateProbe& probe);
// Writes them; false with a line when the layout lacks a chunk or one overflowed.
bool cpuSaveState(ArmCpu* cpu, Savestate& savestate);
// Reads and checks every chunk first and changes nothing unless all of them are sound; a
// failure prints its line and marks the loader failed.
bool cpuLoadState(ArmCpu* cpu, SavestateLoader& loader);
