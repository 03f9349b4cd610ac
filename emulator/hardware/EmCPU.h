// The processor interface of a session; EmCPU68K is its one implementation.
#pragma once

#include <cstdint>

class EmCPUSession;
class Savestate;
class SavestateProbe;
class SavestateLoader;

class EmCPU {
public:
    explicit EmCPU(EmCPUSession* session);  // becomes gCPU
    virtual ~EmCPU();
    EmCPU(const EmCPU&) = delete;
    EmCPU& operator=(const EmCPU&) = delete;

    virtual void Reset(bool hardReset);
    virtual void Save(Savestate& state);
    virtual void Save(SavestateProbe& probe);
    virtual void Load(SavestateLoader& loader);

    // Runs until `budget` cycles have passed or a stop condition holds; returns the cycles run.
    virtual uint32_t Execute(uint32_t budget) = 0;
    // Stop at the end of the current instruction to serve a session request.
    virtual void RequestExit() = 0;

    virtual uint32_t GetPC() = 0;
    virtual uint32_t GetSP() = 0;
    virtual uint32_t GetRegister(int index) = 0;
    virtual void SetPC(uint32_t value) = 0;
    virtual void SetSP(uint32_t value) = 0;
    virtual void SetRegister(int index, uint32_t value) = 0;
    virtual bool IsStopped() = 0;

    EmCPUSession* Session() const { return fSession; }

protected:
    EmCPUSession* fSession;  // may be null in tests that only need exception entry
};

extern EmCPU* gCPU;  // the current processor, null when none exists
