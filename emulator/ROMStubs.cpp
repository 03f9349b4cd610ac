/*
 * Exposes Palm OS system traps as plain host functions. Each Rom* stub keeps one static
 * EmSubroutine that declares the trap's result and parameter types. On every call the stub
 * rebuilds that subroutine's stack with SetupStack, sets each named parameter and runs the trap
 * through CallTrapForErr, CallTrapForLong, or a bare CallTrap when the result is dropped. Host
 * strings, byte blocks and out variables reach the OS as the addresses of EmHostBuffer and
 * EmHostCell locals, which exist before the trap runs and end with the stub. SetHotSyncUserName
 * first reads low-memory globals to decide whether a Desktop Link request can be sent at all.
 */
#include "emulator/ROMStubs.h"

#include <array>
#include <cstring>

#include "common/Diagnostics.h"
#include "emulator/EmSubroutine.h"

namespace {

// Palm OS low-memory globals: the Desktop Link server's globals and the trap table's size.
constexpr emuptr kDlkGlobalsPtr = 0x122;
// Read as a 16-bit word and compared against kMinTrapEntriesForDlk before any Desktop Link request
// is built.
constexpr emuptr kTrapTableEntries = 0x13E;
constexpr uint32_t kDlkServerStateOffset = 2932;
constexpr uint16_t kTrapDlkControl = 0xA2DD;
// DlkControl's trap index + 1: a shorter trap table has no Desktop Link server.
constexpr uint16_t kMinTrapEntriesForDlk = 734;

// The library reference that the Desktop Link server calls back through while it serves the
// request; the patch manager answers those calls on the host.
constexpr uint16_t kHtalRefNum = 0x666;

// The ten info pointers that DmDatabaseInfo and DmSetDatabaseInfo share, each in its host cell
// (0 for a null variable).
struct DatabaseInfoCells {
    // Each cell wraps one caller pointer, so the OS reaches that variable through the cell's
    // Address().
    EmHostCell attributes, version, crDate, modDate, bckUpDate, modNum, appInfo, sortInfo, type, creator;

    // Sets only the ten info pointers, by the parameter names spelled in each caller's
    // EmSubroutine declaration (appInfoIDP, sortInfoIDP and so on); the caller sets up the stack
    // and sets cardNo, dbID and nameP itself.
    void SetParams(EmSubroutine& call) const {
        call.SetParamUInt32("attributesP", attributes.Address());
        call.SetParamUInt32("versionP", version.Address());
        call.SetParamUInt32("crDateP", crDate.Address());
        call.SetParamUInt32("modDateP", modDate.Address());
        call.SetParamUInt32("bckUpDateP", bckUpDate.Address());
        call.SetParamUInt32("modNumP", modNum.Address());
        call.SetParamUInt32("appInfoIDP", appInfo.Address());
        call.SetParamUInt32("sortInfoIDP", sortInfo.Address());
        call.SetParamUInt32("typeP", type.Address());
        call.SetParamUInt32("creatorP", creator.Address());
    }
};

}  // namespace

// The 16-bit Err is read only when CallTrap reports success; otherwise kHostCallFailed comes back
// without touching the result.
uint16_t CallTrapForErr(EmSubroutine& call, uint16_t trapWord) {
    if (!call.CallTrap(trapWord)) return kHostCallFailed;
    uint16_t result;
    call.GetResultUInt16(result);
    return result;
}

// Pointers, handles and LocalIDs from the OS all come back to the host through this 32-bit result.
uint32_t CallTrapForLong(EmSubroutine& call, uint16_t trapWord) {
    call.CallTrap(trapWord);
    uint32_t result;
    call.GetResultUInt32(result);
    return result;
}

// The name reaches the OS as the address of a host buffer built from the C string, and the LocalID
// comes back as the 32-bit result.
uint32_t RomDmFindDatabase(uint16_t cardNo, const char* name) {
    static EmSubroutine call("LocalID", "UInt16 cardNo, const Char* nameP");
    EmHostBuffer nameBuffer(name);
    call.SetupStack(true, false);
    call.SetParamUInt16("cardNo", cardNo);
    call.SetParamUInt32("nameP", nameBuffer.Address());
    return CallTrapForLong(call, 0xA045);
}

uint16_t RomDmDeleteDatabase(uint16_t cardNo, uint32_t dbID) {
    static EmSubroutine call("Err", "UInt16 cardNo, LocalID dbID");
    call.SetupStack(true, false);
    call.SetParamUInt16("cardNo", cardNo);
    call.SetParamUInt32("dbID", dbID);
    return CallTrapForErr(call, 0xA042);
}

uint16_t RomDmGetLastErr() {
    static EmSubroutine call("Err", "void");
    call.SetupStack(true, false);
    return CallTrapForErr(call, 0xA04E);
}

// The DmOpenRef comes back as an emulated address in the 32-bit result, and RomDmCloseDatabase and
// the Dm stubs below take it back as dbR.
emuptr RomDmOpenDatabase(uint16_t cardNo, uint32_t dbID, uint16_t mode) {
    static EmSubroutine call("DmOpenRef", "UInt16 cardNo, LocalID dbID, UInt16 mode");
    call.SetupStack(true, false);
    call.SetParamUInt16("cardNo", cardNo);
    call.SetParamUInt32("dbID", dbID);
    call.SetParamUInt16("mode", mode);
    return CallTrapForLong(call, 0xA049);
}

uint16_t RomDmCloseDatabase(emuptr dbR) {
    static EmSubroutine call("Err", "DmOpenRef dbR");
    call.SetupStack(true, false);
    call.SetParamUInt32("dbR", dbR);
    return CallTrapForErr(call, 0xA04A);
}

// The name buffer and the ten cells are built before SetupStack and live until CallTrapForErr
// returns, so every address on the stack stays valid for the whole trap.
uint16_t RomDmDatabaseInfo(uint16_t cardNo, uint32_t dbID, char* name, uint16_t* attributes, uint16_t* version,
                           uint32_t* crDate, uint32_t* modDate, uint32_t* bckUpDate, uint32_t* modNum,
                           uint32_t* appInfoID, uint32_t* sortInfoID, uint32_t* type, uint32_t* creator) {
    static EmSubroutine call("Err",
                             "UInt16 cardNo, LocalID\tdbID, Char* nameP,UInt16* attributesP, UInt16* versionP, "
                             "UInt32* crDateP,UInt32* modDateP, UInt32* bckUpDateP,UInt32* modNumP, "
                             "LocalID* appInfoIDP,LocalID* sortInfoIDP, UInt32* typeP,UInt32* creatorP");
    // The OS writes the name straight into the caller's 32-byte buffer.
    EmHostBuffer nameBuffer(name, 32);
    const DatabaseInfoCells cells{EmHostCell(attributes), EmHostCell(version),   EmHostCell(crDate),
                                  EmHostCell(modDate),    EmHostCell(bckUpDate), EmHostCell(modNum),
                                  EmHostCell(appInfoID),  EmHostCell(sortInfoID), EmHostCell(type),
                                  EmHostCell(creator)};
    call.SetupStack(true, false);
    call.SetParamUInt16("cardNo", cardNo);
    call.SetParamUInt32("dbID", dbID);
    call.SetParamUInt32("nameP", nameBuffer.Address());
    cells.SetParams(call);
    return CallTrapForErr(call, 0xA046);
}

// Passes the same ten cells as RomDmDatabaseInfo, but here a non-null pointer supplies the value
// the OS reads.
uint16_t RomDmSetDatabaseInfo(uint16_t cardNo, uint32_t dbID, uint16_t* attributes, uint16_t* version,
                              uint32_t* crDate, uint32_t* modDate, uint32_t* bckUpDate, uint32_t* modNum,
                              uint32_t* appInfoID, uint32_t* sortInfoID, uint32_t* type, uint32_t* creator) {
    static EmSubroutine call("Err",
                             "UInt16 cardNo, LocalID dbID, const Char* nameP,UInt16* attributesP, UInt16* versionP, "
                             "UInt32* crDateP,UInt32* modDateP, UInt32* bckUpDateP,UInt32* modNumP, "
                             "LocalID* appInfoIDP,LocalID* sortInfoIDP, UInt32* typeP,UInt32* creatorP");
    const DatabaseInfoCells cells{EmHostCell(attributes), EmHostCell(version),   EmHostCell(crDate),
                                  EmHostCell(modDate),    EmHostCell(bckUpDate), EmHostCell(modNum),
                                  EmHostCell(appInfoID),  EmHostCell(sortInfoID), EmHostCell(type),
                                  EmHostCell(creator)};
    call.SetupStack(true, false);
    call.SetParamUInt16("cardNo", cardNo);
    call.SetParamUInt32("dbID", dbID);
    call.SetParamUInt32("nameP", 0);
    cells.SetParams(call);
    return CallTrapForErr(call, 0xA047);
}

emuptr RomDmNewHandle(emuptr dbR, uint32_t size) {
    static EmSubroutine call("MemHandle", "DmOpenRef dbR, UInt32 size");
    call.SetupStack(true, false);
    call.SetParamUInt32("dbR", dbR);
    call.SetParamUInt32("size", size);
    return CallTrapForLong(call, 0xA059);
}

emuptr RomDmNewResource(emuptr dbR, uint32_t resType, uint16_t resID, uint32_t size) {
    static EmSubroutine call("MemHandle", "DmOpenRef dbR, DmResType resType, DmResID resID, UInt32 size");
    call.SetupStack(true, false);
    call.SetParamUInt32("dbR", dbR);
    call.SetParamUInt32("resType", resType);
    call.SetParamUInt16("resID", resID);
    call.SetParamUInt32("size", size);
    return CallTrapForLong(call, 0xA06C);
}

emuptr RomDmGet1Resource(uint32_t type, uint16_t id) {
    static EmSubroutine call("MemHandle", "DmResType type, DmResID id");
    call.SetupStack(true, false);
    call.SetParamUInt32("type", type);
    call.SetParamUInt16("id", id);
    return CallTrapForLong(call, 0xA060);
}

uint16_t RomDmReleaseResource(emuptr resourceH) {
    static EmSubroutine call("Err", "MemHandle resourceH");
    call.SetupStack(true, false);
    call.SetParamUInt32("resourceH", resourceH);
    return CallTrapForErr(call, 0xA061);
}

// The write always starts at offset 0 of the record, the source reaches the OS through a host
// buffer of exactly `bytes` bytes, and the Err result is dropped.
void RomDmWrite(emuptr recordP, const void* src, uint32_t bytes) {
    static EmSubroutine call("Err", "MemPtr recordP, UInt32 offset, const void * const srcP, UInt32 bytes");
    EmHostBuffer source(src, bytes);
    call.SetupStack(true, false);
    call.SetParamUInt32("recordP", recordP);
    call.SetParamUInt32("offset", 0);
    call.SetParamUInt32("srcP", source.Address());
    call.SetParamUInt32("bytes", bytes);
    call.CallTrap(0xA076);
}

emuptr RomMemHandleLock(emuptr h) {
    static EmSubroutine call("MemPtr", "MemHandle h");
    call.SetupStack(true, false);
    call.SetParamUInt32("h", h);
    return CallTrapForLong(call, 0xA021);
}

void RomMemHandleUnlock(emuptr h) {
    static EmSubroutine call("Err", "MemHandle h");
    call.SetupStack(true, false);
    call.SetParamUInt32("h", h);
    call.CallTrap(0xA022);
}

uint32_t RomMemHandleToLocalID(emuptr h) {
    static EmSubroutine call("LocalID", "MemHandle h");
    call.SetupStack(true, false);
    call.SetParamUInt32("h", h);
    return CallTrapForLong(call, 0xA020);
}

uint32_t RomMemPtrSize(emuptr p) {
    static EmSubroutine call("UInt32", "MemPtr p");
    call.SetupStack(true, false);
    call.SetParamUInt32("p", p);
    return CallTrapForLong(call, 0xA016);
}

uint16_t RomMemPtrUnlock(emuptr p) {
    static EmSubroutine call("Err", "MemPtr p");
    call.SetupStack(true, false);
    call.SetParamUInt32("p", p);
    return CallTrapForErr(call, 0xA035);
}

emuptr RomMemLocalIDToLockedPtr(uint32_t local, uint16_t cardNo) {
    static EmSubroutine call("emuptr", "LocalID local, UInt16 cardNo");
    call.SetupStack(true, false);
    call.SetParamUInt32("local", local);
    call.SetParamUInt16("cardNo", cardNo);
    return CallTrapForLong(call, 0xA036);
}

// The Err result is dropped, so a failed set goes unnoticed by the caller.
void RomFtrSet(uint32_t creator, uint32_t newValue) {
    static EmSubroutine call("Err", "UInt32 creator, UInt16 featureNum, UInt32 newValue");
    call.SetupStack(true, false);
    call.SetParamUInt32("creator", creator);
    call.SetParamUInt16("featureNum", 0);
    call.SetParamUInt32("newValue", newValue);
    call.CallTrap(0xA27C);
}

// Exactly `length` bytes of `text` are handed over; the format goes on the stack as an 8-bit
// parameter, as the declaration asks.
void RomClipboardAddItem(const char* text, uint16_t length) {
    static EmSubroutine call("void", "const ClipboardFormatType format, const void* ptr, UInt16 length");
    EmHostBuffer textBuffer(text, length);
    call.SetupStack(true, false);
    call.SetParamUInt8("format", 0);  // text
    call.SetParamUInt32("ptr", textBuffer.Address());
    call.SetParamUInt16("length", length);
    call.CallTrap(0xA10A);
}

void RomEvtWakeup() {
    static EmSubroutine call("Err", "void");
    call.SetupStack(true, false);
    call.CallTrap(0xA12F);
}

// Returns true both when the request is issued and when it is skipped. A null name, a trap table
// shorter than kMinTrapEntriesForDlk, a null Desktop Link globals pointer or a zero server state
// all leave the OS untouched. Only a name longer than kMaxHotSyncUserName returns false.
bool SetHotSyncUserName(const char* name) {
    if (!name) return true;
    const size_t length = std::strlen(name);
    if (length > kMaxHotSyncUserName) {
        Log("user name of %zu characters refused: at most %zu fit", length, kMaxHotSyncUserName);
        return false;
    }
    {
        // FullAccessScope covers just these low-memory reads; the block closes it before the
        // buffers are built and the trap runs.
        FullAccessScope fullAccess;
        if (EmMemHostReadWord(kTrapTableEntries) < kMinTrapEntriesForDlk) return true;
        const emuptr dlkGlobals = EmMemHostReadLong(kDlkGlobalsPtr);
        if (dlkGlobals == 0 || EmMemHostReadLong(dlkGlobals + kDlkServerStateOffset) == 0) return true;
    }

    // A "write user info" request of one argument that changes the user name alone.
    alignas(4) std::array<uint8_t, 67> request{};
    request[0] = 0x11;
    request[1] = 0x01;
    request[2] = 0x20;
    // Example: the name "Ann" (length 3) puts 26 here and 4 at byte 25, and bytes 26 to 29 take
    // the three letters and the terminator.
    request[3] = uint8_t(length + 23);
    request[24] = 0x10;
    request[25] = uint8_t(length + 1);
    std::memcpy(&request[26], name, length + 1);
    EmHostBuffer requestBuffer(request.data(), request.size());

    // The Desktop Link server's session record: its library reference, and the request.
    alignas(4) std::array<uint8_t, 146> session{};
    // Multi-byte fields in the session record are stored high byte first: the reference number
    // here, the request length at bytes 102-103 and the request address at bytes 104-107.
    session[0] = kHtalRefNum >> 8;
    session[1] = kHtalRefNum & 0xFF;
    session[99] = 1;
    session[102] = 0;
    session[103] = uint8_t(request.size());
    // The request buffer has to exist at this point because its emulated address goes into the
    // session record; both buffers live until the stub returns.
    const emuptr requestAddress = requestBuffer.Address();
    session[104] = uint8_t(requestAddress >> 24);
    session[105] = uint8_t(requestAddress >> 16);
    session[106] = uint8_t(requestAddress >> 8);
    session[107] = uint8_t(requestAddress);
    EmHostBuffer sessionBuffer(session.data(), session.size());

    // The trap's Err is dropped, so a true result only means the request was issued, not that the
    // name changed.
    static EmSubroutine call("Err", "DlkServerSessionType* sessP");
    call.SetupStack(true, false);
    call.SetParamUInt32("sessP", sessionBuffer.Address());
    call.CallTrap(kTrapDlkControl);
    return true;
}

// Runs no trap: it sets up the stack for the declared call and only writes `err` as its 16-bit
// result.
void NetLibCloseSetResult(uint16_t err) {
    static EmSubroutine call("Err", "UInt16 libRefNum, UInt16 immediate");
    call.SetupStack(false, false);
    call.SetResultUInt16(err);
}
