/*
 * Connects the shared 68000 core to the emulator. The glue sends reset instructions, JSR hooks and
 * status-register packing to the current processor and its session. Hardware queries go to EmHAL,
 * and vector reads use full access. BuildQuarvelDispatchTable fills the opcode rows from six
 * slices and expands them into the 65536-entry table once per process.
 */
#include "emulator/hardware/EmCPU68KGlue.h"

#include "common/Diagnostics.h"
#include "emulator/hardware/EmCPUSession.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmCPU68KOps.h"

QuarvelHandler OpcodeDispatchTable[65536];

void QuarvelGlue::ResetInstruction() {
    // The RESET instruction schedules a soft session reset; with no session it does nothing.
    if (EmCPUSession* session = gCPU68K->Session()) session->ScheduleReset(ResetType::soft);
}

bool QuarvelGlue::JsrHook(uint32_t address, uint32_t target) {
    EmAssert(gCPU68K);
    return gCPU68K->RunJsrHooks(address, target);
}

uint32_t QuarvelMemory::ReadVector(uint32_t address) {
    FullAccessScope fullAccess;
    return EmMemReadLong(address);
}

uint32_t QuarvelMemory::ResetVectorBase() { return gROM.baseAddress; }

int32_t QuarvelHardware::PendingInterruptLevel() { return EmHAL::PendingInterruptLevel(); }
int32_t QuarvelHardware::InterruptVectorBase() { return EmHAL::InterruptVectorBase(); }
uint32_t QuarvelHardware::CyclesUntilNextEvent(uint64_t now) { return EmHAL::CyclesUntilNextEvent(now); }
bool QuarvelHardware::SystemClockStopped() { return EmHAL::SystemClockStopped(); }
void QuarvelHardware::CycleConsumers(uint64_t now, bool stopped) { EmHAL::CallCycleConsumers(now, stopped); }
void QuarvelHardware::TickHardware(bool stopped) { EmHAL::TickHardware(stopped); }

void QuarvelGlue::PackStatusRegister() {
    EmAssert(gCPU68K);
    ::PackStatusRegister();
}

void QuarvelGlue::UnpackStatusRegister() {
    EmAssert(gCPU68K);
    ::UnpackStatusRegister();
}

void BuildQuarvelDispatchTable() {
    static bool built = false;
    if (built) return;
    // The flag is set before the build, so later processors reuse the table already filled.
    built = true;
    // The row array is static, so it stays alive after the build; it holds one slot beyond the
    // last form.
    static OpcodeTableEntry rows[m68k::kFormCount + 1];
    FillQuarvelRows0(rows);
    FillQuarvelRows1(rows);
    FillQuarvelRows2(rows);
    FillQuarvelRows3(rows);
    FillQuarvelRows4(rows);
    FillQuarvelRows5(rows);
    // Opcodes that no row claims get DefaultFor, the illegal-opcode handler.
    m68k::BuildOwnDispatchTable<QuarvelHandler, &QuarvelRows::DefaultFor>(OpcodeDispatchTable, rows);
}
