/*
 * Hooks Palm OS system traps with host routines. kSystemPatchTable pairs each trap word with a
 * head routine, run before the trap, and a tail routine, run after it; either may be null. Heads
 * read the trap's arguments through an EmSubroutine set up with SetupStack(false, ...) and return
 * 1 when they have supplied the trap's result themselves. Tails read the ROM's result and may
 * replace it. Many routines call back into the ROM with SetupStack(true, ...) and CallTrap,
 * passing host variables as out-parameters through EmHostCell. The routines share gSystemState,
 * the host key and pen queues, gPendingLaunch and SuspendManager, and choose device-specific
 * answers by device ID.
 */
#include "emulator/SystemPatches.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "common/Diagnostics.h"
#include "common/TerminalText.h"
#include "emulator/EmDevice.h"
#include "emulator/EmInputEvents.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmSession.h"
#include "emulator/EmSubroutine.h"
#include "emulator/HostClock.h"
#include "emulator/ROMStubs.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/suspend/SuspendManager.h"
#include "network/NetworkProxy.h"

namespace {

// Palm OS low-memory globals.
constexpr emuptr kBatteryFlags = 0x138;      // byte
constexpr emuptr kBatteryState = 0x139;      // byte
constexpr emuptr kTrapTableEntries = 0x13E;  // 16-bit
constexpr emuptr kRandomSeed = 0x158;        // 32-bit
constexpr emuptr kEvtGlobalsPtr = 0x170;
constexpr emuptr kTimeGlobalsPtr = 0x178;
constexpr emuptr kBatteryPercent = 0x2FA;  // byte

// Offsets in the event manager's globals of the byte that is set while the OS waits for an
// event; Palm OS 1 lays them out differently.
constexpr uint32_t kEventWaitOffsetOS1 = 41;
constexpr uint32_t kEventWaitOffset = 37;

// Packs a four-character literal into 32 bits with the first character in the top byte;
// Code("abcd") puts 'a' in bits 31-24 and 'd' in bits 7-0. The parameter type admits only four
// characters plus the terminator.
constexpr uint32_t Code(const char (&c)[5]) {
    return uint32_t(uint8_t(c[0])) << 24 | uint32_t(uint8_t(c[1])) << 16 | uint32_t(uint8_t(c[2])) << 8 |
           uint8_t(c[3]);
}

constexpr uint16_t kErrLibNotFound = 0x050A;
// Value that TailUiInitialized sets for the "qvel" feature.
constexpr uint32_t kEmulatorFeatureValue = 0x20150103;

// ---------------------------------------------------------------------------------------------
// Devices

int32_t DeviceId() {
    // No device yields ID 0, which matches none of the ID lists below.
    const auto& device = gSession.GetDevice();
    return device ? device->GetID() : 0;
}

bool Is328Device() {
    const auto& device = gSession.GetDevice();
    return device && device->GetID() != 0 && (device->Descriptor().flags & kDeviceFlag328) != 0;
}

// Sony models are IDs 35 through 43 inclusive.
bool IsSonyDevice() {
    const int32_t id = DeviceId();
    return id >= 35 && id <= 43;
}

// The HandEra 330 and 330C and the NR70 convert pen points with their ROM.
bool RomConvertsPen(int32_t id) { return id == 29 || id == 30 || id == 42; }

bool IsAnyOf(int32_t id, std::initializer_list<int32_t> ids) {
    for (int32_t candidate : ids) {
        if (candidate == id) return true;
    }
    return false;
}

// The top byte of osVersion is the major version, so 0x03500000 gives 3. It stays 0 until
// TailRomVersion stores the ROM's value.
uint32_t OsMajorVersion() { return gSystemState.osVersion >> 24; }

// ---------------------------------------------------------------------------------------------
// Input delivery

bool EventWaitByteSet() {
    FullAccessScope fullAccess;
    const emuptr globals = EmMemHostReadLong(kEvtGlobalsPtr);
    // On OS 1 the byte is at offset 41, otherwise at 37, including while the major version is
    // still 0.
    return EmMemHostReadByte(globals + (OsMajorVersion() == 1 ? kEventWaitOffsetOS1 : kEventWaitOffset)) != 0;
}

void EnqueueKey(uint16_t key) {
    // The descriptor is static and is rebuilt on every call by SetupStack. Only the character is
    // sent; keycode and modifiers are 0.
    static EmSubroutine call("Err", "UInt16 ascii, UInt16 keycode, UInt16 modifiers");
    call.SetupStack(true, false);
    call.SetParamUInt16("ascii", key);
    call.SetParamUInt16("keycode", 0);
    call.SetParamUInt16("modifiers", 0);
    call.CallTrap(0xA12D);
}

// Two 16-bit words, x first, as the OS's PointType lies in memory.
uint32_t PackPoint(OsPenPoint point) { return uint32_t(uint16_t(point.x)) << 16 | uint16_t(point.y); }
// Inverse of PackPoint; the int16_t casts restore signs, so a pen-up x of -1 packed as 0xFFFF
// comes back as -1.
OsPenPoint UnpackPoint(uint32_t packed) { return {int16_t(packed >> 16), int16_t(packed)}; }

// Only reached for devices where RomConvertsPen holds. HeadPenPointConversion returns 0 for those
// devices, so trap 0xA273 here runs the ROM's own conversion.
OsPenPoint RomPenToScreen(OsPenPoint point) {
    static EmSubroutine call("Err", "PointType* penP");
    uint32_t packed = PackPoint(point);
    {
        EmHostCell cell(&packed);
        call.SetupStack(true, false);
        call.SetParamUInt32("penP", cell.Address());
        call.CallTrap(0xA273);
    }
    return UnpackPoint(packed);
}

void EnqueuePenPoint(OsPenPoint point) {
    static EmSubroutine call("Err", "PointType* ptP");
    uint32_t packed = PackPoint(point);
    EmHostCell cell(&packed);
    call.SetupStack(true, false);
    call.SetParamUInt32("ptP", cell.Address());
    call.CallTrap(0xA126);
}

// At most one pending key or pen event into the OS while it waits for events. `call` is the
// waiting trap's descriptor, set up in patch mode.
int32_t DeliverPendingInput(EmSubroutine& call) {
    // Preset the result so every early return leaves a defined value.
    call.SetResultUInt16(0);
    // Nothing is delivered unless the OS is blocked waiting for an event.
    if (!EventWaitByteSet()) return 0;

    // The OS waits inside a host-to-68k call: let the wait end at once.
    if (gSession.GetNestLevel() > 0) {
        // Returns 1 so this head's result stands for the nested case.
        call.SetResultUInt16(4);
        return 1;
    }

    // Keys go before pen samples, and at most one event goes per wait. A queued key and pen sample
    // therefore take two waits. A key of 0 is dequeued and dropped.
    if (gOsKeyQueue.Count() > 0) {
        const uint16_t key = gOsKeyQueue.Dequeue();
        if (key != 0) EnqueueKey(key);
        return 0;
    }
    if (gOsPenQueue.Count() > 0) {
        const PenEvent pen = gOsPenQueue.Dequeue();
        const int32_t id = DeviceId();
        OsPenPoint point = ConvertPenForDevice(id, uint32_t(pen.x), uint32_t(pen.y), pen.penDown);
        // Pen-up points stay (-1, -1). Only pen-down points on ROM-converting devices take the
        // second, ROM-side conversion.
        if (pen.penDown && RomConvertsPen(id)) point = RomPenToScreen(point);
        EnqueuePenPoint(point);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Clipboard

void SuspendForClipboardCopy(std::string text) {
    // Only one suspension may be pending, so a copy made while the device already waits for the
    // host is lost, with a log line.
    if (SuspendManager::IsSuspended()) {
        Log("clipboard copy to the host dropped: the device already waits for the host");
        return;
    }
    SuspendManager::Suspend<SuspendContextClipboardCopy>(std::move(text));
}

void ClipboardCopyToHost() {
    // Trap 0xA10C also carries HeadClipboardPaste, which acts only at nest level 0.
    static EmSubroutine getItem("emuptr", "const ClipboardFormatType format, UInt16* length");
    uint16_t length = 0;
    emuptr handle;
    {
        EmHostCell lengthCell(&length);
        getItem.SetupStack(true, false);
        getItem.SetParamUInt8("format", 0);  // text
        getItem.SetParamUInt32("length", lengthCell.Address());
        // If the call fails, nothing reaches the host.
        if (!getItem.CallTrap(0xA10C)) return;
        getItem.GetResultUInt32(handle);
    }
    if (length == 0) {
        // An empty OS clipboard still sends an empty string to the host.
        SuspendForClipboardCopy({});
        return;
    }
    const emuptr text = RomMemHandleLock(handle);
    if (text == 0) return;
    // One extra zero byte terminates the text. Because it converts from a char pointer, the text
    // ends at its first NUL byte.
    std::vector<char> bytes(size_t(length) + 1, 0);
    EmMemHostReadBlock(bytes.data(), text, length);
    RomMemHandleUnlock(handle);
    SuspendForClipboardCopy(Latin1ToUtf8(bytes.data()));
}

// The host clipboard is only mirrored from calls the OS makes itself, not from nested host-to-68k
// calls.
bool ClipboardActive() { return gHostClipboardAvailable && gSession.GetNestLevel() == 0; }

// ---------------------------------------------------------------------------------------------
// Head patches

int32_t HeadReleaseResetButton() {
    gSession.ApplyResetButton();
    return 0;
}

int32_t HeadNoteAppSwitch() {
    // Recorded in the savestate chunk. HeadPendingLaunch's own call to 0xA0A7 also sets it.
    gSystemState.trapA0A7Seen = true;
    return 0;
}

int32_t HeadEvGroupWait() {
    // OS 1 waits in SysSemaphoreWait and later versions in SysEvGroupWait. Of this head and
    // HeadSemaphoreWait, only the one matching the major version delivers input.
    if (OsMajorVersion() == 1) return 0;
    static EmSubroutine call("Err", "UInt32 evID, UInt32 mask, UInt32 value, Int32 matchType,Int32 timeout");
    call.SetupStack(false, false);
    int32_t timeout;
    call.GetTimeoutParam(timeout);
    return DeliverPendingInput(call);
}

int32_t HeadSemaphoreWait() {
    if (OsMajorVersion() != 1) return 0;
    static EmSubroutine call("Err", "UInt32 smID, UInt32 priority, Int32 timeout");
    call.SetupStack(false, false);
    int32_t timeout;
    call.GetTimeoutParam(timeout);
    return DeliverPendingInput(call);
}

int32_t FixedAnswer(const char* returnDecl, uint16_t value) {
    // Not static, because the declared return type differs between callers.
    EmSubroutine call(returnDecl, "void");
    call.SetupStack(false, false);
    call.SetResultUInt16(value);
    return 1;
}

int32_t HeadFixedFour() {
    const int32_t id = DeviceId();
    if (!Is328Device() && !IsAnyOf(id, {16, 21, 22, 23, 44, 45})) return 0;
    return FixedAnswer("UInt16", 4);
}

int32_t HeadFixed255() {
    if (!Is328Device() && !IsSonyDevice()) return 0;
    return FixedAnswer("UInt16", 255);
}

int32_t HeadFixedZero() {
    if (!IsAnyOf(DeviceId(), {22, 23, 41, 42, 46})) return 0;
    return FixedAnswer("Err", 0);
}

// Patched on 0xA273 and 0xA272. For devices whose ROM does not convert, each coordinate is
// mirrored about 500: (100, 20) becomes (400, 480). A null pointer writes nothing but still
// answers 0.
int32_t HeadPenPointConversion() {
    if (RomConvertsPen(DeviceId())) return 0;
    static EmSubroutine call("Err", "PointType* point");
    call.SetupStack(false, false);
    uint32_t point;
    call.GetParamUInt32("point", point);
    if (point != 0) {
        const auto x = int16_t(EmMemHostReadWord(point));
        const auto y = int16_t(EmMemHostReadWord(point + 2));
        EmMemHostWriteWord(point, uint16_t(500 - x));
        EmMemHostWriteWord(point + 2, uint16_t(500 - y));
    }
    call.SetResultUInt16(0);
    return 1;
}

int32_t HeadPenCalibration() {
    // Applies only to the ROM-converting devices, 29, 30 and 42.
    if (!RomConvertsPen(DeviceId())) return 0;
    uint16_t trapEntries;
    {
        FullAccessScope fullAccess;
        trapEntries = uint16_t(EmMemHostReadWord(kTrapTableEntries));
    }
    emuptr db = 0;
    // The trap table's size picks the trap that opens the database: above 736 entries it uses
    // 0xA2E0 with saved false, otherwise 0xA22B.
    if (trapEntries > 736) {
        static EmSubroutine open("emuptr", "Boolean saved");
        open.SetupStack(true, false);
        open.SetParamUInt8("saved", 0);
        open.CallTrap(0xA2E0);
        open.GetResultUInt32(db);
    } else {
        static EmSubroutine open("emuptr", "void");
        open.SetupStack(true, false);
        open.CallTrap(0xA22B);
        open.GetResultUInt32(db);
    }
    if (db != 0) {
        static EmSubroutine getResource("emuptr", "DmResType type, DmResID id");
        getResource.SetupStack(true, false);
        getResource.SetParamUInt32("type", Code("psys"));
        getResource.SetParamUInt16("id", 3);
        getResource.CallTrap(0xA05F);
        emuptr resource;
        getResource.GetResultUInt32(resource);
        // A missing resource 3 is created with 8 bytes, the size of the data written below.
        if (resource == 0) resource = RomDmNewResource(db, Code("psys"), 3, 8);
        if (resource != 0) {
            static const uint8_t kCalibration[8] = {0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00};
            const emuptr record = RomMemHandleLock(resource);
            RomDmWrite(record, kCalibration, sizeof kCalibration);
            RomMemHandleUnlock(resource);
            RomDmReleaseResource(resource);
        }
        RomDmCloseDatabase(db);
    }
    // Answers 0 whether or not the database opened.
    static EmSubroutine result("Err", "void");
    result.SetupStack(false, false);
    result.SetResultUInt16(0);
    return 1;
}

int32_t HeadClipboardPaste() {
    if (!ClipboardActive()) return 0;
    if (SuspendManager::IsSuspended()) {
        Log("clipboard paste from the host skipped: the device already waits for the host");
        return 0;
    }
    // The host text's length is narrowed to 16 bits, so 70000 bytes would be passed as 4464.
    SuspendManager::Suspend<SuspendContextClipboardPaste>([](const char* text, uint32_t length) {
        RomClipboardAddItem(text, uint16_t(length));
    });
    return 0;
}

int32_t HeadDbgMessage() {
    static EmSubroutine call("void", "Char* aStr");
    call.SetupStack(false, false);
    uint32_t text;
    call.GetParamUInt32("aStr", text);
    std::string message;
    if (text != 0) {
        FullAccessScope fullAccess;
        // A guest string without its end stops somewhere: a line is plenty.
        constexpr size_t kMaxMessage = 4096;
        // Reads at most 4096 bytes. A null pointer prints an empty message.
        const size_t length = EmMemHostStringLength(text, kMaxMessage);
        message.resize(length);
        EmMemHostReadBlock(message.data(), text, length);
    }
    std::printf("DbgMessage: %s\n", EscapeForTerminal(message).c_str());
    std::fflush(stdout);
    return 1;
}

int32_t HeadBattery() {
    static EmSubroutine call("Err", "UInt16 cmd, void * cmdP");
    call.SetupStack(false, false);
    uint16_t cmd;
    call.GetParamUInt16("cmd", cmd);
    // Only command 2 on 328 or Sony devices is answered here. The command is read before the
    // device check; other combinations go to the ROM.
    if (cmd != 2 || (!Is328Device() && !IsSonyDevice())) return 0;
    uint32_t record;
    call.GetParamUInt32("cmdP", record);
    if (record != 0) {
        EmMemHostWriteWord(record, 2500);
        EmMemHostWriteWord(record + 2, 255);
    }
    call.SetResultUInt16(0);
    return 1;
}

int32_t HeadSonyLibraries() {
    if (!IsSonyDevice()) return 0;
    static EmSubroutine call("Err", "UInt32 libType, UInt32 libCreator, UInt16* refNumP");
    call.SetupStack(false, false);
    uint32_t type, creator;
    call.GetParamUInt32("libType", type);
    call.GetParamUInt32("libCreator", creator);
    if (type != Code("libr") || (creator != Code("SlMa") && creator != Code("L1Py"))) return 0;
    // On Sony devices, the "libr" libraries with these two creators are reported as not found
    // instead of being loaded.
    call.SetResultUInt16(kErrLibNotFound);
    return 1;
}

int32_t HeadDateOfYesterday() {
    // Trap 0xA254 runs with the clock set one day back; its tail, TailDateOfToday, sets today
    // again.
    SyncOsDateToHost(-1);
    return 0;
}

int32_t HeadPendingLaunch() {
    const uint32_t localId = gPendingLaunch.localId;
    // Cleared before the check, so each pending launch is attempted at most once even if the
    // switch fails.
    gPendingLaunch = {};
    if (localId == 0) return 0;
    static EmSubroutine call("Err", "UInt16 cardNo, LocalID dbID, UInt16 cmd, emuptr cmdPBP");
    call.SetupStack(true, false);
    call.SetParamUInt16("cardNo", 0);
    call.SetParamUInt32("dbID", localId);
    call.SetParamUInt16("cmd", 0);
    call.SetParamUInt32("cmdPBP", 0);
    // Goes through HeadNoteAppSwitch like any other call to 0xA0A7.
    call.CallTrap(0xA0A7);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Tail patches

void TailRomVersion() {
    static EmSubroutine call("Err", "UInt32 creator, UInt16 featureNum, UInt32* valueP");
    uint32_t value = 0;
    uint16_t err;
    {
        EmHostCell cell(&value);
        call.SetupStack(true, false);
        call.SetParamUInt32("creator", Code("psys"));
        call.SetParamUInt16("featureNum", 1);
        call.SetParamUInt32("valueP", cell.Address());
        // A failed call or a nonzero error leaves osVersion as it was.
        if (!call.CallTrap(0xA27B)) return;
        call.GetResultUInt16(err);
    }
    if (err == 0) gSystemState.osVersion = value;
}

void TailReadableSize() {
    static EmSubroutine call("UInt32", "MemPtr address");
    call.SetupStack(false, false);
    uint32_t size;
    call.GetResultUInt32(size);
    // Only a zero answer from the ROM is replaced, and then only for an address inside a
    // host-mapped block, which reports that block's size.
    if (size != 0) return;
    uint32_t address;
    call.GetParamUInt32("address", address);
    if (const EmBankMapped::Block* block = EmBankMapped::FindBlock(address)) call.SetResultUInt32(block->size);
}

void TailTimeInit() {
    {
        FullAccessScope fullAccess;
        const emuptr globals = EmMemHostReadLong(kTimeGlobalsPtr);
        // Only a value of exactly 1 is cleared; then the clock is set to the host's date.
        if (EmMemHostReadByte(globals + 8) == 1) EmMemHostWriteByte(globals + 8, 0);
    }
    SyncOsDateToHost(0);
}

void TailUiInitialized() {
    static EmSubroutine autoOff("UInt16", "UInt16 seconds");
    autoOff.SetupStack(true, false);
    autoOff.SetParamUInt16("seconds", 0);
    autoOff.CallTrap(0xA0C0);

    {
        FullAccessScope fullAccess;
        // Seeds the OS's random seed from the host's rand.
        EmMemHostWriteLong(kRandomSeed, uint32_t(std::rand()));
    }
    RomFtrSet(Code("pose"), 0);
    RomFtrSet(Code("qvel"), kEmulatorFeatureValue);
    // A name never set stays whatever the OS has.
    if (!gSystemState.hotsyncUserName.empty()) SetHotSyncUserName(gSystemState.hotsyncUserName.c_str());
    gSystemState.uiInitialized = true;
    gNetworkProxy.Reset();
}

void TailEventAvail() {
    static EmSubroutine call("Boolean", "Boolean ignorePenUps");
    call.SetupStack(false, false);
    uint8_t available;
    call.GetResultUInt8(available);
    if (available) return;
    uint8_t ignorePenUps;
    call.GetParamUInt8("ignorePenUps", ignorePenUps);
    PenEvent first;
    // With ignorePenUps false, any queued sample counts; otherwise only a pen-down one does.
    // Queued keys are not considered. A pending launch also counts, so the application reaches
    // EvtGetEvent, where HeadPendingLaunch performs it.
    if (gOsPenQueue.PeekFirst(first) && (!ignorePenUps || first.penDown)) {
        call.SetResultUInt8(1);
    } else if (gPendingLaunch.localId != 0) {
        call.SetResultUInt8(1);
    }
}

void TailClipboardCopy() {
    if (ClipboardActive()) ClipboardCopyToHost();
}

void TailBatteryBytes() {
    // Only devices 40, 41, 42, 44 and 45 get these three low-memory bytes rewritten after the
    // trap.
    if (!IsAnyOf(DeviceId(), {40, 41, 42, 44, 45})) return;
    FullAccessScope fullAccess;
    EmMemHostWriteByte(kBatteryState, 0xFF);
    EmMemHostWriteByte(kBatteryPercent, 100);
    EmMemHostWriteByte(kBatteryFlags, 0);
}

void TailDateOfToday() { SyncOsDateToHost(0); }

void EvtWakeupWithoutNilEvent() {
    static EmSubroutine call("Err", "void");
    call.SetupStack(true, false);
    call.CallTrap(0xA3F2);
}

}  // namespace

// One trap may have both a head and a tail (0xA368, 0xA254). One routine may serve several traps
// (0xA273 and 0xA272, 0xA10A and 0xA370). The all-zero row ends the table.
const PatchTableEntry kSystemPatchTable[] = {
    {0xA040, HeadReleaseResetButton, nullptr},
    {0xA0A7, HeadNoteAppSwitch, nullptr},  // SysUIAppSwitch
    {0xA2CB, HeadEvGroupWait, nullptr},    // SysEvGroupWait
    {0xA279, nullptr, TailRomVersion},
    {0xA23E, nullptr, TailReadableSize},
    {0xA0F8, nullptr, TailTimeInit},
    {0xA1A6, nullptr, TailUiInitialized},
    {0xA2CD, nullptr, TailEventAvail},  // EvtSysEventAvail
    {0xA34D, HeadFixedFour, nullptr},
    {0xA273, HeadPenPointConversion, nullptr},
    {0xA272, HeadPenPointConversion, nullptr},
    {0xA271, HeadPenCalibration, nullptr},
    {0xA10C, HeadClipboardPaste, nullptr},  // ClipboardGetItem
    {0xA10A, nullptr, TailClipboardCopy},   // ClipboardAddItem
    {0xA370, nullptr, TailClipboardCopy},
    {0xA097, HeadSemaphoreWait, nullptr},  // SysSemaphoreWait
    {0xA081, HeadDbgMessage, nullptr},     // DbgMessage
    {0xA248, HeadFixed255, nullptr},
    {0xA368, HeadBattery, TailBatteryBytes},
    {0xA2AC, HeadSonyLibraries, nullptr},  // SysLibLoad
    {0xA254, HeadDateOfYesterday, TailDateOfToday},
    {0xA0B2, HeadFixedZero, nullptr},
    {0xA11D, HeadPendingLaunch, nullptr},  // EvtGetEvent
    {0, nullptr, nullptr},
};

uint32_t PalmOsDayNumber(int yearsSince1900, int month, int day) {
    static constexpr int kDaysBeforeMonth[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
    const int y = yearsSince1900;
    // The shift gives floor(365.25 * y - 1460.25), the days to 1 January of that year. For
    // 1904-01-01 (y 4) it gives 0. For 2000-03-01 (y 100) it gives 35064 + 59 + 0, plus 1 for the
    // leap day, which is 35124.
    int days = ((1461 * y - 5841) >> 2) + kDaysBeforeMonth[month] + day - 1;
    // Month is 0-based, so 2 is March; the leap day counts only after February.
    if (month >= 2 && y % 4 == 0) ++days;
    return uint32_t(days);
}

void SyncOsDateToHost(int32_t dayOffset) {
    const time_t now = time_t(HostTimeNow());
    struct tm local {};
    localtime_r(&now, &local);
    // The host date is computed before the clock base is checked.
    const uint32_t days = PalmOsDayNumber(local.tm_year, local.tm_mon, local.tm_mday);
    FullAccessScope fullAccess;
    // Before the OS has its time manager (or on a ROM that is not Palm OS) there is no clock.
    const emuptr clockBase = EmMemHostReadLong(kTimeGlobalsPtr);
    if (clockBase == 0) return;
    // Stores the day count times 24. An offset of -1 subtracts 24, through unsigned wraparound.
    EmMemHostWriteLong(clockBase, (days + uint32_t(dayOffset)) * 24);
}

OsPenPoint ConvertPenForDevice(int32_t id, uint32_t x, uint32_t y, bool penDown) {
    if (!penDown) return {-1, -1};
    // Device 46 scales by 2/3 and mirrors about 500: x 150 gives 500 - 100 = 400.
    if (id == 46) return {int16_t(500 - (2 * x) / 3), int16_t(500 - (2 * y) / 3)};
    if (id == 44 || id == 45) return {int16_t(500 - x), int16_t(500 - y)};
    // The Sony high-resolution models report twice the OS's coordinates.
    const uint32_t v = (id >= 37 && id <= 42) ? 2 : 1;
    // Device 42 is both a high-resolution Sony and ROM-converting, so x 400 gives 200, unmirrored;
    // the ROM then converts it.
    if (RomConvertsPen(id)) return {int16_t(x / v), int16_t(y / v)};
    return {int16_t(500 - x / v), int16_t(500 - y / v)};
}

std::string Latin1ToUtf8(const std::string& text) {
    std::string utf8;
    for (unsigned char c : text) {
        if (c < 0x80) {
            utf8 += char(c);
        } else {
            // Each byte at or above 0x80 becomes two bytes; 0xE9 becomes 0xC3 0xA9.
            utf8 += char(0xC0 | (c >> 6));
            utf8 += char(0x80 | (c & 0x3F));
        }
    }
    return utf8;
}

void InstallPalmOSHostCalls() {
    // The wakeup entry is the ROM stub itself; the other two are routines of this file.
    gPalmOSHostCalls.evtWakeup = RomEvtWakeup;
    gPalmOSHostCalls.evtWakeupWithoutNilEvent = EvtWakeupWithoutNilEvent;
    gPalmOSHostCalls.syncOsDateToHost = SyncOsDateToHost;
}
