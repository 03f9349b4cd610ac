// The emulated 68000 of a quarvel session: run loop, exception and interrupt entry, hooks,
// savestate and register access. The register state itself is the global `regs` and the
// flag words (m68k/M68kState.h).
#pragma once

#include <cstdint>
#include <vector>

#include "emulator/hardware/EmCPU.h"
#include "m68k/M68kState.h"

class EmCPU68K : public EmCPU {
public:
    // Served when a hook returns true: no frame is written and the PC stays as it was.
    using ExceptionHook = bool (*)(int32_t vector);
    // JSR (An) hooks: address of the JSR and its target; true when served.
    using InstructionHook = bool (*)(uint32_t address, uint32_t target);

    static constexpr int kExceptionHookVectors = 64;

    explicit EmCPU68K(EmCPUSession* session);  // builds the dispatch table once per process
    ~EmCPU68K() override;

    void Reset(bool hardReset) override;
    // Chunk 0x10: the registers, the trace PC; the condition codes travel in the packed SR.
    void Save(Savestate& state) override;
    void Save(SavestateProbe& probe) override;
    void Load(SavestateLoader& loader) override;

    uint32_t Execute(uint32_t budget) override;
    void RequestExit() override;

    uint32_t GetPC() override;
    uint32_t GetSP() override;
    uint32_t GetRegister(int index) override;
    void SetPC(uint32_t value) override;
    void SetSP(uint32_t value) override;
    void SetRegister(int index, uint32_t value) override;
    bool IsStopped() override;

    // Register access for callers that name an index they got from outside (the debugger,
    // the console): false for an index the processor does not have.
    static bool IsValidRegisterIndex(int index) { return index >= 1 && index <= 19; }

    // Exception entry for every 68000 exception: hooks, frame, vector. Called from inside a
    // memory access by the banks (2 bus error, 3 address error), which then finish the access;
    // the instruction that made the access is abandoned when the access returns.
    virtual void EnterException(int32_t vector);
    void EnterInterrupt(int32_t level);

    void InstallHookException(int32_t vector, ExceptionHook hook);
    void RemoveHookException(int32_t vector, ExceptionHook hook);
    void InstallHookJSR(InstructionHook hook);
    void RemoveHookJSR(InstructionHook hook);
    bool RunJsrHooks(uint32_t address, uint32_t target);

    uint32_t TracePC() const { return fTracePC; }

    // Brings the cycle consumers up to the start of the running instruction, for code that
    // looks at the hardware in its middle (register accesses, hooks). Nothing outside Execute
    // or in a nested run.
    void CatchUpCycleConsumers();

protected:
    uint32_t fTracePC = 0;
    std::vector<ExceptionHook> fExceptionHooks[kExceptionHookVectors];
    std::vector<InstructionHook> fInstructionHooks;
    void CallCycleConsumers(uint64_t now, bool stopped);
    // The run loop's side: consumers at its count, returning the count at which they are next
    // due; the same only where they have not run at this count yet; and the way out of Execute.
    uint32_t RunCycleConsumers(uint32_t count, bool stopped);
    uint32_t CatchUp(uint32_t count, uint32_t consumerLimit);
    uint32_t Finish(uint32_t count);

    uint32_t fCycleCount = 0;    // cycles of the running Execute call before its current instruction
    bool fExecuting = false;     // inside Execute
    uint64_t fConsumersCalledAt = 0;  // the cycle total of the last consumer call
    uint8_t fInException = 0;    // set while exception entry writes a frame and reads its vector
    uint32_t fLastWakeWarning = 0;  // the stopped-and-unwakeable warning was given
};

extern EmCPU68K* gCPU68K;  // the current 68000, null when none exists

// Set by exception entry for a bus or address error; the handlers' accesses test it and
// abandon the instruction. Cleared before every instruction.
extern uint8_t gM68kAccessFault;
