// The processor's savestate chunk.
#include <cstring>

#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "emulator/hardware/EmCPU68K.h"

namespace {

constexpr SavestateChunkType kCpuChunk = 0x10;
constexpr uint32_t kCpuChunkVersion = 1;
// This must equal the number of Put32 calls in Save; each spare64 element takes two words.
constexpr uint32_t kCpuChunkWords = 51;

}  // namespace

void EmCPU68K::Save(SavestateProbe& probe) {
    // The probe only sizes the chunk, adding this processor's word count when the chunk exists.
    if (uint32_t* words = probe.GetChunk(kCpuChunk)) *words += kCpuChunkWords;
}

void EmCPU68K::Save(Savestate& state) {
    SavestateChunk* chunk = state.GetChunk(kCpuChunk);
    // Writes nothing when the state holds no chunk of this type.
    if (!chunk) return;
    // The condition codes travel only inside sr, so they are packed into it first.
    PackStatusRegister();
    chunk->Put32(kCpuChunkVersion);
    for (int i = 0; i < 16; ++i) chunk->Put32(regs.reg[i]);
    chunk->Put32(regs.usp);
    chunk->Put32(regs.isp);
    chunk->Put32(regs.msp);
    chunk->Put32(regs.sr);
    // T1 goes in bits 8 to 15 and T0 in bits 0 to 7; Load splits them the same way.
    chunk->Put32(static_cast<uint32_t>(regs.t1) << 8 | regs.t0);
    // One byte each, from the top down: s, m, spare0, stopped.
    chunk->Put32(static_cast<uint32_t>(regs.s) << 24 | static_cast<uint32_t>(regs.m) << 16 |
                 static_cast<uint32_t>(regs.spare0) << 8 | regs.stopped);
    chunk->Put32(regs.intmask);
    chunk->Put32(regs.pc);
    chunk->Put32(regs.vbr);
    chunk->Put32(regs.spare1);
    chunk->Put32(regs.spare2);
    for (uint64_t v : regs.spare64) {
        chunk->Put32(static_cast<uint32_t>(v));
        // The low half goes first, then the high half, matching the order Load reads.
        chunk->Put32(static_cast<uint32_t>(v >> 32));
    }
    chunk->Put32(regs.spare3);
    chunk->Put32(regs.spare4);
    chunk->Put32(regs.spare5);
    chunk->Put32(regs.specialflags);
    chunk->Put32(regs.spare6);
    chunk->Put32(regs.spare7);
    chunk->Put32(fTracePC);
}

void EmCPU68K::Load(SavestateLoader& loader) {
    // A missing chunk fails the whole load.
    SavestateChunk* chunk = loader.HasChunk(kCpuChunk) ? loader.GetChunk(kCpuChunk) : nullptr;
    if (!chunk) {
        Log("error restoring cpu68k: missing savestate");
        loader.SetFailed();
        return;
    }
    if (chunk->Get32() != kCpuChunkVersion) {
        Log("error restoring cpu68k: savestate version mismatch");
        loader.SetFailed();
        return;
    }
    // Fields are read into a copy, so a damaged or rejected chunk leaves regs untouched.
    M68kRegisters image{};
    for (int i = 0; i < 16; ++i) image.reg[i] = chunk->Get32();
    image.usp = chunk->Get32();
    image.isp = chunk->Get32();
    image.msp = chunk->Get32();
    image.sr = static_cast<uint16_t>(chunk->Get32());
    const uint32_t trace = chunk->Get32();
    image.t1 = static_cast<uint8_t>(trace >> 8);
    image.t0 = static_cast<uint8_t>(trace);
    const uint32_t mode = chunk->Get32();
    image.s = static_cast<uint8_t>(mode >> 24);
    image.m = static_cast<uint8_t>(mode >> 16);
    image.spare0 = static_cast<uint8_t>(mode >> 8);
    image.stopped = static_cast<uint8_t>(mode);
    image.intmask = chunk->Get32();
    const uint32_t pc = chunk->Get32();
    image.pc = pc;
    image.vbr = chunk->Get32();
    image.spare1 = chunk->Get32();
    image.spare2 = chunk->Get32();
    for (uint64_t& v : image.spare64) {
        const uint64_t low = chunk->Get32();
        v = low | static_cast<uint64_t>(chunk->Get32()) << 32;
    }
    image.spare3 = chunk->Get32();
    image.spare4 = chunk->Get32();
    image.spare5 = chunk->Get32();
    image.specialflags = chunk->Get32();
    image.spare6 = chunk->Get32();
    image.spare7 = chunk->Get32();
    const uint32_t tracePC = chunk->Get32();
    // One check after all the reads covers every Get32 before any field is used.
    if (chunk->Failed()) {
        Log("unable to restore cpu68k: damaged savestate");
        loader.SetFailed();
        return;
    }
    // The 68000 has no vector base register: a running device always reads its vectors from 0,
    // and an odd base would make every exception fault on its own vector fetch.
    if (image.vbr != 0) {
        Log("error restoring cpu68k: corrupt savestate");
        loader.SetFailed();
        return;
    }
    fTracePC = tracePC;
    // regs is replaced only after every check has passed.
    regs = image;
    // Spreads the saved sr into the flag words, which the chunk does not carry separately.
    UnpackStatusRegister();
    // Writes the saved PC again after unpacking, so execution resumes at the chunk's PC.
    regs.pc = pc;
    // Cleared so that a stopped processor that still cannot wake warns once more after the load.
    fLastWakeWarning = 0;
}
