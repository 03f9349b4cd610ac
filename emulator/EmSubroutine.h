// Calls between host code and 68k code of the emulated Palm OS, described by C declarations as
// the Palm OS headers write them. One descriptor serves one prototype in one of three roles:
//  - in a trap patch: read the trapped call's parameters from the 68k stack, set its result;
//  - host to 68k: write parameters onto a private 68k stack and run a system trap nested inside
//    the host call, then read its result;
//  - in a host callback that 68k code calls through a code pointer: read the parameters behind
//    the return address, set the result.
// The descriptor itself knows nothing of the 68000; its CPU adapter does the rest.
//
// Users keep one function-local static descriptor per prototype (a descriptor is not
// re-entrant) and per call run SetupStack, the parameter accessors, then CallTrap and the result
// getters, or the result setters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "emulator/hardware/EmMemory.h"

// Type codes of declared parameters and results.
enum : int32_t {
    kParamUnknown = 0,  // a name the type table does not know (pointers such as MemPtr)
    kParamVoid = 1,
    kParamInt8 = 2,
    kParamInt16 = 3,
    kParamInt32 = 4,
    kParamUInt8 = 6,
    kParamUInt16 = 7,
    kParamUInt32 = 8,
};

// One declared parameter, or the return declaration.
struct EmParam {
    std::string fName;
    int32_t fType = kParamVoid;
    int32_t fStackOffset = 0;  // from the first parameter byte; C order, parameter 0 lowest
    bool fIsPointer = false;
};

// What a descriptor needs of the processor: the stack layout and parameter area, nested trap
// calls, parameter and result registers.
class EmSubroutineCPU {
public:
    virtual ~EmSubroutineCPU() = default;

    // Lays the parameters out and returns the size of the parameter area.
    virtual int32_t AssignStackOffsets(std::vector<EmParam>& params) = 0;
    virtual void PrepareParameterArea(bool forHostCall, bool skipReturnAddress, int32_t stackSize) = 0;
    virtual void SetParameterArea(emuptr address) = 0;
    // False, with one line on standard error, when the call could not run or did not return;
    // the processor is then back where it was and the results read 0.
    virtual bool ExecuteTrap(uint16_t trapWord) = 0;
    virtual bool ExecuteTrapWithSelector(uint16_t trapWord, uint16_t selector) = 0;

    virtual uint32_t ReadParameter(const EmParam& param, uint32_t size) = 0;
    virtual void WriteParameter(const EmParam& param, uint32_t size, uint32_t value) = 0;

    virtual uint32_t GetSavedD0() = 0;
    virtual uint32_t GetSavedA0() = 0;
    virtual void SetD0(uint32_t value) = 0;
    virtual void SetA0(uint32_t value) = 0;
};

class EmSubroutineCPU68K final : public EmSubroutineCPU {
public:
    static constexpr uint32_t kStackSize = 4096;

    ~EmSubroutineCPU68K() override;

    int32_t AssignStackOffsets(std::vector<EmParam>& params) override;
    void PrepareParameterArea(bool forHostCall, bool skipReturnAddress, int32_t stackSize) override;
    void SetParameterArea(emuptr address) override;
    bool ExecuteTrap(uint16_t trapWord) override;
    bool ExecuteTrapWithSelector(uint16_t trapWord, uint16_t selector) override;
    uint32_t ReadParameter(const EmParam& param, uint32_t size) override;
    void WriteParameter(const EmParam& param, uint32_t size, uint32_t value) override;
    uint32_t GetSavedD0() override { return fSavedD0; }
    uint32_t GetSavedA0() override { return fSavedA0; }
    void SetD0(uint32_t value) override;
    void SetA0(uint32_t value) override;

    emuptr ParameterArea() const { return fParameterArea; }

private:
    void UnmapStack();
    emuptr ParameterAddress(const EmParam& param) const;

    emuptr fParameterArea = 0;  // 0: not set up
    bool fStackMapped = false;
    alignas(4) std::array<uint8_t, kStackSize> fStack{};
    uint32_t fSavedA0 = 0;
    uint32_t fSavedD0 = 0;
};

class EmSubroutine {
public:
    EmSubroutine();
    // Declares at once: the form of a function-local static descriptor.
    EmSubroutine(const char* returnDecl, const char* paramDecls);
    ~EmSubroutine();
    EmSubroutine(const EmSubroutine&) = delete;
    EmSubroutine& operator=(const EmSubroutine&) = delete;

    void Declare(const char* returnDecl, const char* paramDecls);
    bool IsDeclared() const { return fStackSize >= 0; }

    // (false, false) in a trap patch: the parameters lie at A7, before the trap's frame exists;
    // (true, false) before a host-to-68k call: a private stack mapped into emulated memory;
    // (false, true) in a host callback entered by JSR: the parameters lie above the return
    // address at A7.
    void SetupStack(bool forHostCall, bool skipReturnAddress);
    // Runs system trap `trapWord` (0xA000-0xAFFF) nested inside the host call. False, with one
    // line on standard error, when the OS did not return from it within the call limits; the
    // processor is then as it was and the results read 0.
    bool CallTrap(uint16_t trapWord);
    // The same for a selector-dispatched trap: D2 carries the selector during the call.
    bool CallTrapWithSelector(uint16_t trapWord, uint16_t selector);

    // Parameters by name; each accessor takes only the declarations its width fits.
    void GetParamUInt32(const char* name, uint32_t& value);  // UInt32 or any pointer
    void GetParamUInt16(const char* name, uint16_t& value);
    void GetParamUInt8(const char* name, uint8_t& value);
    void GetParamInt16(const char* name, int16_t& value);
    void GetTimeoutParam(int32_t& value);  // the Int32 named "timeout"
    void SetParamUInt32(const char* name, uint32_t value);
    void SetParamUInt16(const char* name, uint16_t value);
    void SetParamUInt8(const char* name, uint8_t value);

    // Results: A0 for a declared pointer, D0 otherwise. Setters write the live register and
    // the saved copy; getters read the copy, which the call (or SetupStack outside host-call
    // mode) fills.
    void SetResultUInt32(uint32_t value);
    void SetResultUInt16(uint16_t value);
    void SetResultUInt8(uint8_t value);
    void SetResultInt16(int16_t value);
    void GetResultUInt32(uint32_t& value);
    void GetResultUInt16(uint16_t& value);
    void GetResultUInt8(uint8_t& value);

    const std::vector<EmParam>& GetParams() const { return fParams; }
    const EmParam& GetReturn() const { return fReturn; }
    int32_t GetStackSize() const { return fStackSize; }
    // The emulated address of the first parameter byte; 0 before SetupStack.
    emuptr GetParameterArea();

private:
    EmSubroutineCPU& CPU();
    const EmParam& FindParam(const char* name) const;

    std::unique_ptr<EmSubroutineCPU> fCPU;
    std::vector<EmParam> fParams;
    EmParam fReturn;
    int32_t fStackSize = -1;
};

// A host variable of 1, 2 or 4 bytes passed to a host-to-68k call by address: a cell mapped into
// emulated memory holds its value (big-endian) for the call and hands it back when the cell
// goes. A null variable passes 0.
class EmHostCell {
public:
    template <class T>
    explicit EmHostCell(T* variable) : EmHostCell(variable, sizeof(T)) {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4);
    }
    ~EmHostCell();
    EmHostCell(const EmHostCell&) = delete;
    EmHostCell& operator=(const EmHostCell&) = delete;

    emuptr Address() const { return fAddress; }

private:
    EmHostCell(void* variable, size_t size);

    void* fVariable;
    uint32_t fSize;
    alignas(4) uint8_t fCell[4] = {};
    emuptr fAddress = 0;
};

// A host byte buffer mapped in place for a host-to-68k call; a null buffer passes 0. An empty
// buffer still gets a (zeroed) address, since the OS may look at it.
class EmHostBuffer {
public:
    EmHostBuffer(const void* data, size_t size);
    // A C string with its terminating NUL.
    explicit EmHostBuffer(const char* text);
    ~EmHostBuffer();
    EmHostBuffer(const EmHostBuffer&) = delete;
    EmHostBuffer& operator=(const EmHostBuffer&) = delete;

    emuptr Address() const { return fAddress; }

private:
    const void* fMapped = nullptr;
    alignas(4) uint8_t fEmpty[4] = {};
    emuptr fAddress = 0;
};
