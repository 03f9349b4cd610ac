/*
 * Builds and runs the flat device's 65536-entry opcode table. BuildFlatDispatch fills the form
 * rows through four separate functions, then builds the table with a default handler for every
 * unmatched opcode. It must run before the first Step. Step fetches the word at the PC, calls its
 * handler and returns that handler's count. A fault thrown while the instruction runs ends that
 * instruction with a count of 2. EnterException records the vector, builds the frame through
 * FlatGlue's checked writes and loads the new PC from the table at VBR.
 */
#include "FlatDevice.h"

#include "m68k/M68kException.h"
#include "m68k/M68kHandlers.h"

OpcodeHandler gFlatDispatch[65536];

void FillFlatRows0(OpcodeTableEntry* rows);
void FillFlatRows1(OpcodeTableEntry* rows);
void FillFlatRows2(OpcodeTableEntry* rows);
void FillFlatRows3(OpcodeTableEntry* rows);

namespace {

// Sends frame pushes through FlatGlue's checked writes, so they are recorded and must be even like
// any other access.
struct FrameMemory {
    static void WriteWord(uint32_t a, uint32_t v) { FlatGlue::WriteWord(a, v); }
    static void WriteLong(uint32_t a, uint32_t v) { FlatGlue::WriteLong(a, v); }
};

}  // namespace

void FlatGlue::EnterException(int32_t vector) {
    exceptions.push_back(vector);
    // A fault raised while a frame is being built only sets doubleFault. Fault then throws, and
    // the catch below swallows it, so no second frame is built.
    if (inException) {
        doubleFault = true;
        return;
    }
    PackStatusRegister();
    // A hook that returns true takes the vector itself: no frame is built and the PC keeps its
    // value.
    if (exceptionHook && exceptionHook(vector)) return;
    inException = true;
    try {
        M68kEnterExceptionFrame<FrameMemory>(vector);
    } catch (const M68kAbort&) {
    }
    inException = false;
    // Read with Peek32, so there is neither a record nor an alignment check. For example, vector 3
    // with VBR 0 loads the long at address 12.
    regs.pc = Peek32(regs.vbr + 4 * static_cast<uint32_t>(vector));
    M68kExceptionEntered();
}

void FlatGlue::Reset() {
    // Zeroes only the addresses Poke8 logged rather than all 16 MiB; an address logged twice is
    // simply cleared twice.
    for (uint32_t a : dirty) memory[a] = 0;
    dirty.clear();
    regs = {};
    flagC = flagZ = flagN = flagV = flagX = 0;
    accesses.clear();
    exceptions.clear();
    recordAccesses = false;
    inException = doubleFault = resetRequested = false;
    jsrHook = nullptr;
    exceptionHook = nullptr;
}

uint32_t FlatGlue::Step() {
    try {
        const uint32_t opcode = ReadWord(regs.pc);
        return gFlatDispatch[opcode](opcode);
    } catch (const M68kAbort&) {
        // The address error frame is already built when the abort reaches here.
        return 2;
    }
}

DispatchTableStats BuildFlatDispatch() {
    static OpcodeTableEntry rows[m68k::kFormCount + 1];
    FillFlatRows0(rows);
    FillFlatRows1(rows);
    FillFlatRows2(rows);
    FillFlatRows3(rows);
    // Opcodes that no row claims get DefaultHandler.
    return BuildDispatchTable(gFlatDispatch, rows, &m68k::DefaultHandler<FlatGlue>);
}
