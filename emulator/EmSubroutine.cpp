/*
 * Lets host code call 68k system traps and serve 68k calls, using one C-like declaration of the
 * return type and parameters. Declare parses each entry into an EmParam and has the 68000 adapter
 * give each one a stack offset. SetupStack then fixes where the parameters live: either a mapped
 * host stack block (the host calls a trap) or the current 68k stack (the host serves a call).
 * Get/SetParam read and write at those offsets. CallTrap runs the trap in a nested run, and
 * results come from the saved D0/A0. EmHostCell and EmHostBuffer map host data into emulated
 * memory for the length of a call.
 */
#include "emulator/EmSubroutine.h"

#include <cctype>
#include <cstring>
#include <optional>
#include <string_view>

#include "common/Diagnostics.h"
#include "emulator/Debugger.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmCPU68K.h"
#include "m68k/M68kState.h"

namespace {

// Vector 32 + 12: the code block built in ExecuteTrap ends with TRAP #12, and this vector's hook
// ends the nested run.
constexpr int32_t kReturnTrapVector = 44;  // TRAP #12 ends a host-to-68k call
constexpr uint16_t kOpTrap15 = 0x4E4F;
constexpr uint16_t kOpTrap12 = 0x4E4C;
// By the same count A0 is 9, as the GetRegister(9) calls below use.
constexpr int kRegisterD2 = 3;  // the register interface counts D0 as 1

// One row of kTypeTable: a declared type name, its EmParam type and whether the name is itself a
// pointer type.
struct TypeName {
    std::string_view name;
    int32_t type;
    bool pointer;
};

// Searched in this order; the whole name must match, case and all.
constexpr TypeName kTypeTable[] = {
    {"Int8", kParamInt8, false},
    {"Int16", kParamInt16, false},
    {"Int32", kParamInt32, false},
    {"UInt8", kParamUInt8, false},
    {"UInt16", kParamUInt16, false},
    {"UInt32", kParamUInt32, false},
    {"char", kParamInt8, false},
    {"short", kParamInt16, false},
    {"long", kParamInt32, false},
    {"Char", kParamUInt8, false},
    {"WChar", kParamUInt16, false},
    {"Boolean", kParamUInt8, false},
    {"ClipboardFormatType", kParamUInt8, false},
    {"DlkSyncStateType", kParamUInt8, false},
    {"FormObjectKind", kParamUInt8, false},
    {"LocalIDKind", kParamUInt8, false},
    {"NetSocketAddrEnum", kParamUInt8, false},
    {"NetSocketTypeEnum", kParamUInt8, false},
    {"SystemPreferencesChoice", kParamUInt8, false},
    {"DmResID", kParamUInt16, false},
    {"Err", kParamUInt16, false},
    {"HostControlSelectorType", kParamUInt16, false},
    {"Coord", kParamInt16, false},
    {"NetSocketRef", kParamInt16, false},
    {"DmResType", kParamUInt32, false},
    {"LocalID", kParamUInt32, false},
    {"NetFDSetType", kParamUInt32, false},
    {"NetIPAddr", kParamUInt32, false},
    {"HostBoolType", kParamInt32, false},
    {"HostClockType", kParamInt32, false},
    {"HostErrType", kParamInt32, false},
    {"HostIDType", kParamInt32, false},
    {"HostPlatformType", kParamInt32, false},
    {"HostSignalType", kParamInt32, false},
    {"HostSizeType", kParamInt32, false},
    {"HostTimeType", kParamInt32, false},
    {"DmOpenRef", kParamVoid, true},
    {"HostFILEType", kParamVoid, true},
    {"void", kParamVoid, false},
};

// Compares only the last suffix.size() characters. Example: "MemHandle" with "handle" is true;
// "Ptr" with "Handle" is false because it is shorter.
bool EndsWithIgnoringCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    text.remove_prefix(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(suffix[i]))) {
            return false;
        }
    }
    return true;
}

// One token of a declaration: "*", or a run of letters, digits and '_'. Qualifiers carry no
// layout and are skipped.
class Tokenizer {
public:
    explicit Tokenizer(std::string_view text) : fText(text) {}

    // Example: "const Char* nameP" yields "Char", "*", "nameP", then empty tokens from then on.
    std::string_view Next() {
        for (;;) {
            std::string_view token = Raw();
            if (token != "const" && token != "signed" && token != "unsigned") return token;
        }
    }

private:
    // Any other character, such as '[', gives an empty token without moving on, so Next keeps
    // returning empty and the entry's parse stops there.
    std::string_view Raw() {
        while (fPos < fText.size() && std::isspace(static_cast<unsigned char>(fText[fPos]))) ++fPos;
        if (fPos == fText.size()) return {};
        if (fText[fPos] == '*') return fText.substr(fPos++, 1);
        const size_t start = fPos;
        while (fPos < fText.size() &&
               (std::isalnum(static_cast<unsigned char>(fText[fPos])) || fText[fPos] == '_')) {
            ++fPos;
        }
        return fText.substr(start, fPos - start);
    }

    std::string_view fText;
    size_t fPos = 0;
};

// One entry ("const Char* nameP", "UInt16 cardNo", "Err"); nothing for an empty entry.
std::optional<EmParam> ParseEntry(std::string_view entry) {
    Tokenizer tokens(entry);
    const std::string_view typeName = tokens.Next();
    // Empty or blank entries, such as the text between two adjacent commas, give no parameter.
    if (typeName.empty()) return std::nullopt;

    EmParam param;
    param.fType = kParamUnknown;
    bool known = false;
    for (const TypeName& row : kTypeTable) {
        if (row.name == typeName) {
            param.fType = row.type;
            param.fIsPointer = row.pointer;
            known = true;
            break;
        }
    }
    // Palm OS names its pointer and handle types so: MemPtr, MemHandle, and ours, emuptr.
    if (!known) {
        // A name not in the table keeps kParamUnknown. It counts as a pointer when it ends in Ptr
        // or Handle, e.g. "MemHandle h".
        param.fIsPointer = (typeName.size() > 2 && EndsWithIgnoringCase(typeName, "Ptr")) ||
                           (typeName.size() > 5 && EndsWithIgnoringCase(typeName, "Handle"));
    }

    std::string_view token = tokens.Next();
    // "Char* nameP" becomes a UInt8 pointer. "Char** p" becomes a void pointer, since only the
    // outer address is passed.
    if (token == "*") {
        param.fIsPointer = true;
        token = tokens.Next();
        // A pointer to a pointer: what it points at is only an address.
        while (token == "*") {
            param.fType = kParamVoid;
            token = tokens.Next();
        }
    }
    // The name may be empty, as in a return declaration like "Err".
    param.fName = std::string(token);
    return param;
}

// Only records the return; the run loop ends the nested run after the current instruction.
bool ReturnTrapHook(int32_t) {
    gSession.ScheduleSubroutineReturn();
    return true;
}

void CheckReadWatch(emuptr address, uint32_t size) {
    // Debugger watches see the current PC, or 0 when there is no CPU.
    if (gDebugger.WatchTestsEnabled()) gDebugger.CheckReadWatch(address, size, gCPU68K ? gCPU68K->GetPC() : 0);
}

void CheckWriteWatch(emuptr address, uint32_t size) {
    if (gDebugger.WatchTestsEnabled()) gDebugger.CheckWriteWatch(address, size, gCPU68K ? gCPU68K->GetPC() : 0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The 68000 adapter

EmSubroutineCPU68K::~EmSubroutineCPU68K() { UnmapStack(); }

// Offsets follow declaration order with no padding. Example: (UInt16 cardNo, Char* nameP, UInt8
// mode) gives 0, 2 and 6, and a total of 8. Pointers are checked first, so their element type
// never matters. Any other non-pointer type, such as an unknown name, trips the assert and takes
// no room.
int32_t EmSubroutineCPU68K::AssignStackOffsets(std::vector<EmParam>& params) {
    int32_t offset = 0;
    for (EmParam& param : params) {
        param.fStackOffset = offset;
        if (param.fIsPointer) {
            offset += 4;
            continue;
        }
        switch (param.fType) {
            // A byte takes a word of the stack: the 68000 keeps A7 even.
            case kParamInt8:
            case kParamInt16:
            case kParamUInt8:
            case kParamUInt16: offset += 2; break;
            case kParamInt32:
            case kParamUInt32: offset += 4; break;
            default: EmAssert(false);
        }
    }
    return offset;
}

void EmSubroutineCPU68K::UnmapStack() {
    if (!fStackMapped) return;
    EmBankMapped::UnmapHostBlock(fStack.data());
    fStackMapped = false;
}

// For a host call, the parameters sit just below the last 4 bytes of the host stack block, so SP
// points at them as if a caller had pushed them. Example: with 8 bytes of parameters, the area
// starts 12 bytes below the block's end. When serving a 68k call, the parameters start at SP, past
// the return address if asked. A0/D0 are then saved, so results default to their current values.
void EmSubroutineCPU68K::PrepareParameterArea(bool forHostCall, bool skipReturnAddress, int32_t stackSize) {
    EmAssert(gCPU68K);
    if (forHostCall) {
        // A call set up but never made leaves its stack mapped; it is reused.
        UnmapStack();
        std::optional<EmBankMapped::Block> block = EmBankMapped::MapHostBlock(fStack.data(), kStackSize);
        EmAssert(block);
        fStackMapped = true;
        fParameterArea = block->address + kStackSize - 4 - uint32_t(stackSize);
        return;
    }
    fParameterArea = gCPU68K->GetSP() + (skipReturnAddress ? 4 : 0);
    fSavedA0 = gCPU68K->GetRegister(9);
    fSavedD0 = gCPU68K->GetRegister(1);
}

// Uses a parameter area the caller already knows, and snapshots A0/D0 as PrepareParameterArea
// does.
void EmSubroutineCPU68K::SetParameterArea(emuptr address) {
    EmAssert(gCPU68K);
    fParameterArea = address;
    fSavedA0 = gCPU68K->GetRegister(9);
    fSavedD0 = gCPU68K->GetRegister(1);
}

bool EmSubroutineCPU68K::ExecuteTrap(uint16_t trapWord) {
    EmAssert(gCPU68K);
    EmCPU68K* const cpu = gCPU68K;
    // Zeroed so that a refused or abandoned call reads results of 0.
    fSavedA0 = fSavedD0 = 0;

    // The OS must not be inside its memory manager when the host calls into it.
    if (!gSession.YieldMemoryMgr()) {
        Log("68k call of trap 0x%04X abandoned: the memory manager stayed busy", trapWord);
        UnmapStack();
        return false;
    }

    // The status register is packed into regs before the snapshot, so restoring the snapshot and
    // unpacking brings back the caller's flags too.
    PackStatusRegister();
    const M68kRegisters oldRegs = regs;
    if (oldRegs.stopped) {
        Log("68k call of trap 0x%04X refused: the CPU is stopped", trapWord);
        UnmapStack();
        return false;
    }
    // A call abandoned at its limit must not leave behind tail patches recorded on its stack.
    const std::vector<TailPatchRecord> oldTailPatches = EmPatchMgr::TailPatches();

    // SP at the parameter area, so the trap finds its arguments where a 68k caller would leave
    // them.
    regs.reg[15] = fParameterArea;
    UnpackStatusRegister();

    // TRAP #15 followed by the trap word, then TRAP #12. The block lives in this function's frame
    // and is mapped only until the call ends.
    alignas(4) const uint8_t code[6] = {kOpTrap15 >> 8,  kOpTrap15 & 0xFF,  uint8_t(trapWord >> 8),
                                        uint8_t(trapWord), kOpTrap12 >> 8, kOpTrap12 & 0xFF};
    std::optional<EmBankMapped::Block> block = EmBankMapped::MapHostBlock(const_cast<uint8_t*>(code), sizeof code);
    EmAssert(block);

    // The hook is in place only for this call, and it is removed whether or not the call returned.
    cpu->InstallHookException(kReturnTrapVector, &ReturnTrapHook);
    regs.pc = block->address;

    const bool returned = gSession.ExecuteSubroutine();

    cpu->RemoveHookException(kReturnTrapVector, &ReturnTrapHook);
    EmBankMapped::UnmapHostBlock(code);

    // D0/A0 must be captured before the register snapshot overwrites them; GetResult reads these
    // copies.
    if (returned) {
        fSavedA0 = regs.reg[8];
        fSavedD0 = regs.reg[0];
    } else {
        Log("68k call of trap 0x%04X abandoned", trapWord);
        RestoreTailPatches(oldTailPatches);
    }
    // The caller's registers come back whether the call returned or was abandoned.
    regs = oldRegs;
    UnpackStatusRegister();
    UnmapStack();
    // An outer run loop must notice that the state changed under it.
    cpu->RequestExit();
    return returned;
}

bool EmSubroutineCPU68K::ExecuteTrapWithSelector(uint16_t trapWord, uint16_t selector) {
    EmAssert(gCPU68K);
    PackStatusRegister();
    const M68kRegisters saved = regs;
    // D2 carries the selector. The outer snapshot restores it afterwards, since ExecuteTrap
    // restores only the registers as they were after this write.
    gCPU68K->SetRegister(kRegisterD2, selector);
    const bool returned = ExecuteTrap(trapWord);
    regs = saved;
    UnpackStatusRegister();
    return returned;
}

// Requires SetupStack (or SetParameterArea) first; the offset comes from AssignStackOffsets.
emuptr EmSubroutineCPU68K::ParameterAddress(const EmParam& param) const {
    EmAssert(fParameterArea != 0);  // SetupStack first
    EmAssert(param.fStackOffset >= 0);
    return fParameterArea + uint32_t(param.fStackOffset);
}

uint32_t EmSubroutineCPU68K::ReadParameter(const EmParam& param, uint32_t size) {
    const emuptr address = ParameterAddress(param);
    CheckReadWatch(address, size);
    // Any size other than 1 or 2 reads a long.
    switch (size) {
        case 1: return EmMemHostReadByte(address);
        case 2: return EmMemHostReadWord(address);
        default: return EmMemHostReadLong(address);
    }
}

void EmSubroutineCPU68K::WriteParameter(const EmParam& param, uint32_t size, uint32_t value) {
    const emuptr address = ParameterAddress(param);
    CheckWriteWatch(address, size);
    switch (size) {
        case 1: EmMemHostWriteByte(address, value); break;
        case 2: EmMemHostWriteWord(address, value); break;
        default: EmMemHostWriteLong(address, value); break;
    }
}

// Sets the live register and the saved copy, so GetResultUInt32/16/8 see the value too.
void EmSubroutineCPU68K::SetD0(uint32_t value) {
    EmAssert(gCPU68K);
    gCPU68K->SetRegister(1, value);
    fSavedD0 = value;
}

void EmSubroutineCPU68K::SetA0(uint32_t value) {
    EmAssert(gCPU68K);
    gCPU68K->SetRegister(9, value);
    fSavedA0 = value;
}

// ---------------------------------------------------------------------------------------------
// The descriptor

EmSubroutine::EmSubroutine() = default;

EmSubroutine::EmSubroutine(const char* returnDecl, const char* paramDecls) { Declare(returnDecl, paramDecls); }

EmSubroutine::~EmSubroutine() = default;

// Created on first use; CPU() only ever makes an EmSubroutineCPU68K, which GetParameterArea relies
// on.
EmSubroutineCPU& EmSubroutine::CPU() {
    if (!fCPU) fCPU = std::make_unique<EmSubroutineCPU68K>();
    return *fCPU;
}

// A null declaration counts as empty. Entries are split at commas. A plain "void" entry is
// dropped, but "void*" is kept. Example: "UInt16 cardNo, const Char* nameP" gives two parameters
// with offsets 0 and 2 and a stack size of 6.
void EmSubroutine::Declare(const char* returnDecl, const char* paramDecls) {
    fReturn = ParseEntry(returnDecl ? returnDecl : "").value_or(EmParam{});
    fParams.clear();
    std::string_view list = paramDecls ? paramDecls : "";
    for (;;) {
        const size_t comma = list.find(',');
        if (std::optional<EmParam> param = ParseEntry(list.substr(0, comma))) {
            if (param->fType != kParamVoid || param->fIsPointer) fParams.push_back(std::move(*param));
        }
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    fStackSize = CPU().AssignStackOffsets(fParams);
}

void EmSubroutine::SetupStack(bool forHostCall, bool skipReturnAddress) {
    EmAssert(IsDeclared());
    CPU().PrepareParameterArea(forHostCall, skipReturnAddress, fStackSize);
}

bool EmSubroutine::CallTrap(uint16_t trapWord) { return CPU().ExecuteTrap(trapWord); }

bool EmSubroutine::CallTrapWithSelector(uint16_t trapWord, uint16_t selector) {
    return CPU().ExecuteTrapWithSelector(trapWord, selector);
}

emuptr EmSubroutine::GetParameterArea() { return static_cast<EmSubroutineCPU68K&>(CPU()).ParameterArea(); }

// The first parameter with that name wins. An undeclared name asserts and falls back to the return
// entry.
const EmParam& EmSubroutine::FindParam(const char* name) const {
    for (const EmParam& param : fParams) {
        if (param.fName == name) return param;
    }
    EmAssert(false);  // not declared
    return fReturn;
}

namespace {

bool Is(const EmParam& param, int32_t type) { return !param.fIsPointer && param.fType == type; }
// Int32 is not accepted here; the one Int32 parameter is read through GetTimeoutParam.
bool IsLong(const EmParam& param) { return param.fIsPointer || param.fType == kParamUInt32; }

}  // namespace

void EmSubroutine::GetParamUInt32(const char* name, uint32_t& value) {
    const EmParam& param = FindParam(name);
    EmAssert(IsLong(param));
    value = CPU().ReadParameter(param, 4);
}

void EmSubroutine::GetParamUInt16(const char* name, uint16_t& value) {
    const EmParam& param = FindParam(name);
    EmAssert(Is(param, kParamUInt16));
    value = uint16_t(CPU().ReadParameter(param, 2));
}

void EmSubroutine::GetParamUInt8(const char* name, uint8_t& value) {
    const EmParam& param = FindParam(name);
    EmAssert(Is(param, kParamUInt8));
    value = uint8_t(CPU().ReadParameter(param, 1));
}

void EmSubroutine::GetParamInt16(const char* name, int16_t& value) {
    const EmParam& param = FindParam(name);
    EmAssert(Is(param, kParamInt16));
    value = int16_t(CPU().ReadParameter(param, 2));
}

void EmSubroutine::GetTimeoutParam(int32_t& value) {
    const EmParam& param = FindParam("timeout");
    EmAssert(Is(param, kParamInt32));
    value = int32_t(CPU().ReadParameter(param, 4));
}

void EmSubroutine::SetParamUInt32(const char* name, uint32_t value) {
    const EmParam& param = FindParam(name);
    EmAssert(IsLong(param));
    CPU().WriteParameter(param, 4, value);
}

void EmSubroutine::SetParamUInt16(const char* name, uint16_t value) {
    const EmParam& param = FindParam(name);
    EmAssert(Is(param, kParamUInt16));
    CPU().WriteParameter(param, 2, value);
}

void EmSubroutine::SetParamUInt8(const char* name, uint8_t value) {
    const EmParam& param = FindParam(name);
    EmAssert(Is(param, kParamUInt8));
    CPU().WriteParameter(param, 1, value);
}

// Pointer results go in A0 and all others in D0, the same split GetResultUInt32 reads back.
void EmSubroutine::SetResultUInt32(uint32_t value) {
    EmAssert(IsLong(fReturn));
    if (fReturn.fIsPointer) {
        CPU().SetA0(value);
    } else {
        CPU().SetD0(value);
    }
}

void EmSubroutine::SetResultUInt16(uint16_t value) {
    EmAssert(Is(fReturn, kParamUInt16));
    CPU().SetD0(value);
}

void EmSubroutine::SetResultUInt8(uint8_t value) {
    EmAssert(Is(fReturn, kParamUInt8));
    CPU().SetD0(value);
}

void EmSubroutine::SetResultInt16(int16_t value) {
    EmAssert(Is(fReturn, kParamInt16));
    // Example: -1 sets D0 to 0x0000FFFF, and its upper word is cleared.
    CPU().SetD0(uint16_t(value));
}

void EmSubroutine::GetResultUInt32(uint32_t& value) {
    EmAssert(IsLong(fReturn));
    // Reads the copies saved when the call returned, because ExecuteTrap has already restored the
    // caller's registers.
    value = fReturn.fIsPointer ? CPU().GetSavedA0() : CPU().GetSavedD0();
}

void EmSubroutine::GetResultUInt16(uint16_t& value) {
    EmAssert(Is(fReturn, kParamUInt16));
    value = uint16_t(CPU().GetSavedD0());
}

void EmSubroutine::GetResultUInt8(uint8_t& value) {
    EmAssert(Is(fReturn, kParamUInt8));
    value = uint8_t(CPU().GetSavedD0());
}

// ---------------------------------------------------------------------------------------------
// Marshalling aids

EmHostCell::EmHostCell(void* variable, size_t size) : fVariable(variable), fSize(uint32_t(size)) {
    // A null variable maps nothing. Otherwise the value is copied into the mapped cell through the
    // emulated-memory writers, so the 68k sees it in its own byte order. Any size other than 1 or
    // 2 is handled as 4 bytes.
    if (!fVariable) return;
    std::optional<EmBankMapped::Block> block = EmBankMapped::MapHostBlock(fCell, fSize);
    EmAssert(block);
    fAddress = block->address;
    const auto* bytes = static_cast<const uint8_t*>(fVariable);
    uint32_t value = 0;
    switch (fSize) {
        case 1: value = bytes[0]; EmMemHostWriteByte(fAddress, value); break;
        case 2: {
            uint16_t v;
            std::memcpy(&v, bytes, 2);
            EmMemHostWriteWord(fAddress, v);
            break;
        }
        default: {
            std::memcpy(&value, bytes, 4);
            EmMemHostWriteLong(fAddress, value);
            break;
        }
    }
}

// Copies whatever the 68k left in the cell back into the host variable, then unmaps the cell.
EmHostCell::~EmHostCell() {
    if (!fVariable) return;
    switch (fSize) {
        case 1: *static_cast<uint8_t*>(fVariable) = uint8_t(EmMemHostReadByte(fAddress)); break;
        case 2: {
            const auto v = uint16_t(EmMemHostReadWord(fAddress));
            std::memcpy(fVariable, &v, 2);
            break;
        }
        default: {
            const uint32_t v = EmMemHostReadLong(fAddress);
            std::memcpy(fVariable, &v, 4);
            break;
        }
    }
    EmBankMapped::UnmapHostBlock(fCell);
}

EmHostBuffer::EmHostBuffer(const void* data, size_t size) {
    // Null data maps nothing, so fAddress stays as it is. Size 0 maps fEmpty instead, so the
    // routine still gets a usable address.
    if (!data) return;
    fMapped = size != 0 ? data : fEmpty;
    std::optional<EmBankMapped::Block> block =
        EmBankMapped::MapHostBlock(const_cast<void*>(fMapped), uint32_t(size != 0 ? size : sizeof fEmpty));
    EmAssert(block);
    fAddress = block->address;
}

// The terminator is included: "abc" maps 4 bytes.
EmHostBuffer::EmHostBuffer(const char* text) : EmHostBuffer(text, text ? std::strlen(text) + 1 : 0) {}

EmHostBuffer::~EmHostBuffer() {
    // Only a buffer that was mapped is unmapped, so a null buffer leaves the mapping untouched.
    if (fMapped) EmBankMapped::UnmapHostBlock(fMapped);
}
