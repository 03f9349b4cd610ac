/* A small fake Palm OS: enough of the system's low memory, trap dispatch and calls for the
 * host side of quarvel's Palm OS integration to be tested against running 68k code. Every trap
 * it serves logs its trap word and parameter bytes into a RAM ring (FakePalmOS.h) that the
 * tests read. It is not Palm OS and shows nothing about how Palm OS behaves.
 *
 * Freestanding 68000 code: no library, no writable globals (state lives at fixed RAM
 * addresses), no 32-bit multiplication or division (which would need libgcc). */
#include "FakeOsInternal.h"

typedef void (*Handler)(UInt16 trap, struct Regs* regs, const UInt8* params);

struct Trap {
    UInt16 trap;
    UInt16 paramBytes;
    Handler handler;
    UInt16 idle; /* one of the event loop's calls: logged only when asked */
};

void FakeOsTrapEntry(void);
void FakeOsUnexpected(void);
void FakeOsEventLoop(void);
void FakeOsClobber(void);
UInt32 FakeOsCallProc(UInt32 proc, UInt32 arg);
UInt32 FakeOsTrap(UInt32 trapWord, UInt32 refNum);
UInt32 FakeOsTrapLong(UInt32 trapWord, UInt32 param);


/* Freestanding compilers may still call these for block moves. */
void* memcpy(void* to, const void* from, unsigned long n) {
    UInt8* d = to;
    const UInt8* s = from;
    while (n--) *d++ = *s++;
    return to;
}

void* memset(void* to, int c, unsigned long n) {
    UInt8* d = to;
    while (n--) *d++ = (UInt8)c;
    return to;
}


static UInt32 StrLen(const UInt8* s, UInt32 max) {
    UInt32 n = 0;
    while (n < max && s[n]) ++n;
    return n;
}

/* ------------------------------------------------------------------------------------------ */
/* The log ring */

static void LogBytes(UInt16 tag, const UInt8* bytes, UInt16 length) {
    UInt32 head = RAM32(FAKEOS_LOG_HEAD);
    UInt32 size = 4 + (((UInt32)length + 1) & ~1ul);
    UInt8* entry;
    UInt16 i;
    if (size > FAKEOS_LOG_SIZE) return;
    if (head + size + 2 > FAKEOS_LOG_SIZE) {
        RAM16(FAKEOS_LOG_DATA + head) = 0;
        head = 0;
        RAM32(FAKEOS_LOG_WRAPS) = RAM32(FAKEOS_LOG_WRAPS) + 1;
    }
    entry = (UInt8*)(FAKEOS_LOG_DATA + head);
    entry[0] = (UInt8)(tag >> 8);
    entry[1] = (UInt8)tag;
    entry[2] = (UInt8)(length >> 8);
    entry[3] = (UInt8)length;
    for (i = 0; i < length; ++i) entry[4 + i] = bytes[i];
    head += size;
    RAM16(FAKEOS_LOG_DATA + head) = 0;
    RAM32(FAKEOS_LOG_HEAD) = head;
}

static void LogLong(UInt16 tag, UInt32 value) {
    UInt8 bytes[4];
    bytes[0] = (UInt8)(value >> 24);
    bytes[1] = (UInt8)(value >> 16);
    bytes[2] = (UInt8)(value >> 8);
    bytes[3] = (UInt8)value;
    LogBytes(tag, bytes, 4);
}

/* The bytes a pointer parameter designates; nothing for a null pointer. */
static void LogData(UInt32 address, UInt32 length) {
    if (address == 0) return;
    if (length > 512) length = 512;
    LogBytes(FAKEOS_TAG_DATA, (const UInt8*)address, (UInt16)length);
}

static void LogString(UInt32 address) {
    if (address == 0) return;
    LogData(address, StrLen((const UInt8*)address, 256) + 1);
}

void FakeOsLogUnexpected(void) { LogBytes(0xFFFF, 0, 0); }

/* ------------------------------------------------------------------------------------------ */
/* Traps */

static UInt32 RomVersion(void) {
    UInt32 version = RAM32(FAKEOS_CFG_ROM_VERSION);
    return version ? version : 0x04003000ul;
}

static void Default(UInt16 trap, struct Regs* regs, const UInt8* params) {
    (void)params;
    regs->d[0] = FAKEOS_D0_OF(trap);
    regs->a[0] = FAKEOS_A0_OF(trap);
}

static void Quiet(UInt16 trap, struct Regs* regs, const UInt8* params) {
    (void)trap;
    (void)params;
    regs->d[0] = 0;
}

static void DmFindDatabase(UInt16 trap, struct Regs* regs, const UInt8* params) {
    LogString(Get32(params + 2));
    Default(trap, regs, params);
}

/* DmDatabaseInfo: every out pointer i (1 to 10) gets a value made of i. */
static void DmDatabaseInfo(UInt16 trap, struct Regs* regs, const UInt8* params) {
    static const char kName[] = "FakeDB";
    UInt32 name = Get32(params + 6);
    UInt16 i;
    if (name) {
        for (i = 0; i < sizeof kName; ++i) RAM8(name + i) = (UInt8)kName[i];
    }
    for (i = 1; i <= 10; ++i) {
        UInt32 p = Get32(params + 6 + 4 * i);
        if (!p) continue;
        if (i <= 2) {
            RAM16(p) = (UInt16)(i << 8 | i);
        } else {
            RAM32(p) = (UInt32)i << 24 | i;
        }
    }
    Default(trap, regs, params);
}

/* DmSetDatabaseInfo: what each non-null pointer carries, 0 for a null one. */
static void DmSetDatabaseInfo(UInt16 trap, struct Regs* regs, const UInt8* params) {
    UInt8 values[40];
    UInt16 i, j;
    for (i = 1; i <= 10; ++i) {
        UInt32 p = Get32(params + 6 + 4 * i);
        UInt32 value = 0;
        if (p) value = i <= 2 ? RAM16(p) : RAM32(p);
        for (j = 0; j < 4; ++j) values[4 * (i - 1) + j] = (UInt8)(value >> (24 - 8 * j));
    }
    LogBytes(FAKEOS_TAG_DATA, values, sizeof values);
    Default(trap, regs, params);
}

static void DmWrite(UInt16 trap, struct Regs* regs, const UInt8* params) {
    LogData(Get32(params + 8), Get32(params + 12));
    Default(trap, regs, params);
}

static void ClipboardAddItem(UInt16 trap, struct Regs* regs, const UInt8* params) {
    LogData(Get32(params + 2), Get16(params + 6));
    Default(trap, regs, params);
}

static void DbgMessage(UInt16 trap, struct Regs* regs, const UInt8* params) {
    LogString(Get32(params));
    Default(trap, regs, params);
}

/* FtrGet (creator, number, valueP): the ROM version, or what FtrSet stored. */
static void FtrGet(UInt16 trap, struct Regs* regs, const UInt8* params) {
    UInt32 creator = Get32(params), valueP = Get32(params + 6);
    UInt16 number = Get16(params + 4), i;
    UInt32 row;
    (void)trap;
    regs->d[0] = 0x0C02; /* no such feature */
    if (creator == 0x70737973ul && number == 1) {
        if (valueP) RAM32(valueP) = RomVersion();
        regs->d[0] = 0;
        return;
    }
    for (i = 0, row = FAKEOS_FEATURES; i < FAKEOS_FEATURE_ROWS; ++i, row += 12) {
        if (RAM32(row) == creator && RAM32(row + 4) == number) {
            if (valueP) RAM32(valueP) = RAM32(row + 8);
            regs->d[0] = 0;
            return;
        }
    }
}

static void FtrSet(UInt16 trap, struct Regs* regs, const UInt8* params) {
    UInt32 creator = Get32(params), value = Get32(params + 6);
    UInt16 number = Get16(params + 4), i;
    UInt32 row;
    for (i = 0, row = FAKEOS_FEATURES; i < FAKEOS_FEATURE_ROWS; ++i, row += 12) {
        if ((RAM32(row) == creator && RAM32(row + 4) == number) || RAM32(row) == 0) {
            RAM32(row) = creator;
            RAM32(row + 4) = number;
            RAM32(row + 8) = value;
            break;
        }
    }
    Default(trap, regs, params);
}

/* DlkControl (sessP): the session record and the request it points at, then one call through
 * the record's library reference, whose D0 is logged. */
static void DlkControl(UInt16 trap, struct Regs* regs, const UInt8* params) {
    UInt32 session = Get32(params);
    (void)trap;
    if (session) {
        const UInt8* record = (const UInt8*)session;
        LogData(session, 146);
        LogData(Get32(record + 104), Get16(record + 102));
        LogLong(FAKEOS_TAG_RESULT, FakeOsTrap(0xA805, Get16(record)));
    }
    regs->d[0] = 0;
}

/* MemHandleLock: a fake OS handle locks to its data; any other, the plain answer. */
static void MemHandleLock(UInt16 trap, struct Regs* regs, const UInt8* params) {
    UInt32 handle = Get32(params);
    Default(trap, regs, params);
    if ((handle & 0xFF000000ul) == FAKEOS_HANDLE(0)) regs->a[0] = handle & 0x00FFFFFFul;
}

/* The preference database opens (answered as a plain call) unless the test says it does not. */
static void PrefOpen(UInt16 trap, struct Regs* regs, const UInt8* params) {
    Default(trap, regs, params);
    if (RAM16(FAKEOS_CFG_PREFS) & FAKEOS_PREFS_NO_DATABASE) regs->d[0] = regs->a[0] = 0;
}

/* DmGetResource (type, id): found (answered as a plain call) unless the test says nothing is. */
static void DmGetResource(UInt16 trap, struct Regs* regs, const UInt8* params) {
    Default(trap, regs, params);
    if (RAM16(FAKEOS_CFG_PREFS) & FAKEOS_PREFS_NO_RESOURCE) regs->d[0] = regs->a[0] = 0;
}

/* ClipboardGetItem (format, length): the configured text. */
static void ClipboardGetItem(UInt16 trap, struct Regs* regs, const UInt8* params) {
    UInt32 lengthP = Get32(params + 2);
    (void)trap;
    if (lengthP) RAM16(lengthP) = RAM16(FAKEOS_CFG_CLIPBOARD);
    regs->a[0] = FAKEOS_HANDLE(FAKEOS_CFG_CLIPBOARD + 2);
    regs->d[0] = regs->a[0];
}

static void PenPoint(UInt16 trap, struct Regs* regs, const UInt8* params) {
    LogData(Get32(params), 4);
    Default(trap, regs, params);
}

/* The ROM's pen conversion of the devices that keep it: (x, y) -> (x + 1000, y + 2000). */
static void PenRawToScreen(UInt16 trap, struct Regs* regs, const UInt8* params) {
    UInt32 point = Get32(params);
    (void)trap;
    if (point) {
        RAM16(point) = (UInt16)(RAM16(point) + 1000);
        RAM16(point + 2) = (UInt16)(RAM16(point + 2) + 2000);
    }
    regs->d[0] = 0;
}

/* The clock calls: what the OS clock base holds while the OS runs them. */
static void ClockCall(UInt16 trap, struct Regs* regs, const UInt8* params) {
    LogLong(FAKEOS_TAG_RESULT, RAM32(FAKEOS_TIME));
    Default(trap, regs, params);
}

static void Echo(UInt16 trap, struct Regs* regs, const UInt8* params) {
    (void)trap;
    regs->d[0] = Get32(params);
    regs->a[0] = ~Get32(params);
}

static void Runaway(UInt16 trap, struct Regs* regs, const UInt8* params) {
    (void)trap;
    (void)regs;
    (void)params;
    for (;;) RAM32(FAKEOS_LOOPS) = RAM32(FAKEOS_LOOPS);
}

static void Callback(UInt16 trap, struct Regs* regs, const UInt8* params) {
    (void)trap;
    regs->d[0] = FakeOsCallProc(Get32(params), Get32(params + 4));
}

static void Clobber(UInt16 trap, struct Regs* regs, const UInt8* params) {
    (void)trap;
    (void)params;
    FakeOsClobber();
    regs->d[0] = 0;
}

static const struct Trap kTraps[] = {
    /* Data and memory managers */
    {0xA016, 4, Default, 0},            /* MemPtrSize */
    {0xA020, 4, Default, 0},            /* MemHandleToLocalID */
    {0xA021, 4, MemHandleLock, 0},      /* MemHandleLock */
    {0xA022, 4, Default, 0},            /* MemHandleUnlock */
    {0xA035, 4, Default, 0},            /* MemPtrUnlock */
    {0xA036, 6, Default, 0},            /* MemLocalIDToLockedPtr */
    {0xA042, 6, Default, 0},            /* DmDeleteDatabase */
    {0xA045, 6, DmFindDatabase, 0},     /* DmFindDatabase */
    {0xA046, 50, DmDatabaseInfo, 0},    /* DmDatabaseInfo */
    {0xA047, 50, DmSetDatabaseInfo, 0}, /* DmSetDatabaseInfo */
    {0xA049, 8, Default, 0},            /* DmOpenDatabase */
    {0xA04A, 4, Default, 0},            /* DmCloseDatabase */
    {0xA04E, 0, Default, 0},            /* DmGetLastErr */
    {0xA059, 8, Default, 0},            /* DmNewHandle */
    {0xA05F, 6, DmGetResource, 0},      /* DmGetResource */
    {0xA060, 6, Default, 0},            /* DmGet1Resource */
    {0xA061, 4, Default, 0},            /* DmReleaseResource */
    {0xA06C, 14, Default, 0},           /* DmNewResource */
    {0xA076, 16, DmWrite, 0},           /* DmWrite */
    /* System */
    {0xA040, 0, Default, 0},            /* the first key scan after a reset */
    {0xA081, 4, DbgMessage, 0},         /* DbgMessage */
    {0xA097, 12, Default, 0},           /* SysSemaphoreWait */
    {0xA0A7, 12, Default, 0},           /* SysUIAppSwitch */
    {0xA0B2, 0, Default, 0},
    {0xA0C0, 2, Default, 0},            /* SysSetAutoOffTime */
    {0xA0F8, 0, ClockCall, 0},          /* time manager initialisation */
    {0xA10C, 6, ClipboardGetItem, 0},   /* ClipboardGetItem */
    {0xA126, 4, PenPoint, 0},           /* EvtEnqueuePenPoint */
    {0xA12D, 6, Default, 0},            /* EvtEnqueueKey */
    {0xA23E, 4, Quiet, 0},              /* a pointer's readable size: none known */
    {0xA248, 0, Default, 0},
    {0xA254, 0, ClockCall, 0},
    {0xA272, 4, PenPoint, 0},
    {0xA273, 4, PenRawToScreen, 0},
    {0xA2AC, 12, Default, 0},           /* SysLibLoad */
    {0xA22B, 0, PrefOpen, 0},           /* PrefOpenPreferenceDBV10 */
    {0xA2E0, 2, PrefOpen, 0},           /* PrefOpenPreferenceDB */
    {0xA271, 16, Default, 0},           /* PenCalibrate */
    {0xA34D, 0, Default, 0},
    {0xA368, 6, Default, 0},            /* battery query */
    {0xA370, 0, Default, 0},
    {0xA3F2, 0, Default, 0},            /* wake-up without a nil event */
    {0xA10A, 8, ClipboardAddItem, 0},   /* ClipboardAddItem */
    {0xA12F, 0, Default, 0},            /* EvtWakeup */
    {0xA1A6, 0, Quiet, 0},              /* UI initialisation */
    {0xA279, 0, Quiet, 0},              /* the call after which the ROM version is known */
    {0xA27B, 10, FtrGet, 0},            /* FtrGet */
    {0xA27C, 10, FtrSet, 0},            /* FtrSet */
    {0xA2DD, 4, DlkControl, 0},         /* DlkControl */
    /* The event loop */
    {0xA11D, 8, Quiet, 1},              /* EvtGetEvent */
    {0xA253, 0, Quiet, 1},              /* EvtGetPen */
    {0xA2CB, 20, Quiet, 1},             /* SysEvGroupWait */
    {0xA2CD, 2, Quiet, 1},              /* EvtSysEventAvail */
    /* Test traps */
    {FAKEOS_TRAP_ECHO, 4, Echo, 0},
    {FAKEOS_TRAP_RUNAWAY, 0, Runaway, 0},
    {FAKEOS_TRAP_CALLBACK, 8, Callback, 0},
    {FAKEOS_TRAP_CLOBBER, 0, Clobber, 0},
    {FAKEOS_TRAP_INNER, 0, Quiet, 0},
};

void FakeOsDispatch(UInt32 trapWord, struct Regs* regs, const UInt8* params) {
    UInt16 trap = (UInt16)trapWord;
    UInt16 i;
    if (FakeOsDataManagerDispatch(trap, regs, params)) return;
    for (i = 0; i < sizeof kTraps / sizeof kTraps[0]; ++i) {
        const struct Trap* row = &kTraps[i];
        if (row->trap != trap) continue;
        if (!row->idle || RAM16(FAKEOS_CFG_LOG_IDLE)) LogBytes(trap, params, row->paramBytes);
        row->handler(trap, regs, params);
        return;
    }
    /* Unknown: logged without parameters, answered as a plain call. */
    LogBytes(trap, params, 0);
    Default(trap, regs, params);
}

/* ------------------------------------------------------------------------------------------ */
/* Boot */

static void InstallLibrary(UInt16 refNum, const char* name, UInt16 rowSize) {
    UInt32 dispatch = FAKEOS_LIB_DISPATCH + ((UInt32)refNum << 6);
    UInt16 i;
    RAM32(FAKEOS_LIB_TABLE + ((UInt32)refNum << (rowSize == 8 ? 3 : 4))) = name ? dispatch : 0;
    if (!name) return;
    RAM16(dispatch) = 0x10;
    for (i = 0; name[i]; ++i) RAM8(dispatch + 0x10 + i) = (UInt8)name[i];
    RAM8(dispatch + 0x10 + i) = 0;
}

static void Trap0(UInt16 trapWord) { FakeOsTrap(trapWord, 0); }

void FakeOsBoot(void) {
    static const char kReady[] = "fake Palm OS ready";
    UInt32 v, a;
    UInt16 rowSize = (RomVersion() >> 24) < 2 ? 8 : 16;

    for (v = 2; v < 64; ++v) RAM32(v << 2) = (UInt32)FakeOsUnexpected;
    RAM32(47 << 2) = (UInt32)FakeOsTrapEntry;

    for (a = FAKEOS_MEMMGR; a < FAKEOS_CONFIG; a += 4) RAM32(a) = 0;
    for (a = FAKEOS_STATE; a < FAKEOS_STATE + 0x100; a += 4) RAM32(a) = 0;
    RAM32(FAKEOS_LOG_HEAD) = 0;
    RAM32(FAKEOS_LOG_WRAPS) = 0;
    RAM16(FAKEOS_LOG_DATA) = 0;

    RAM32(FAKEOS_LOW_MEMMGR_PTR) = FAKEOS_MEMMGR;
    RAM32(FAKEOS_LOW_DLK_PTR) = FAKEOS_DLK;
    RAM32(FAKEOS_DLK_SERVER_STATE) = 1;
    RAM16(FAKEOS_LOW_TRAP_COUNT) = FAKEOS_TRAP_COUNT;
    RAM32(FAKEOS_LOW_EVT_PTR) = FAKEOS_EVT;
    RAM32(FAKEOS_LOW_TIME_PTR) = FAKEOS_TIME;

    RAM32(FAKEOS_LOW_LIB_TABLE) = FAKEOS_LIB_TABLE;
    RAM16(FAKEOS_LOW_LIB_COUNT) = FAKEOS_LIB_COUNT;
    InstallLibrary(0, "Net.lib", rowSize);
    InstallLibrary(1, "Sony Sound Library", rowSize);
    InstallLibrary(2, "Other.lib", rowSize);
    InstallLibrary(3, 0, rowSize);
    FakeOsDataManagerBoot();

    /* As a booting Palm OS: learn its version, start its clock, bring up the UI, say so, wait
     * for events. */
    Trap0(0xA279);
    Trap0(0xA0F8);
    Trap0(0xA1A6);
    {
        UInt8 message[sizeof kReady];
        UInt16 i;
        for (i = 0; i < sizeof kReady; ++i) message[i] = (UInt8)kReady[i];
        FakeOsTrapLong(0xA081, (UInt32)message);
    }
    RAM32(FAKEOS_BOOTED) = 1;
    FakeOsEventLoop();
}

/* ------------------------------------------------------------------------------------------ */
/* The log for the data manager */

void FakeOsLogBytes(UInt16 tag, const UInt8* bytes, UInt16 length) { LogBytes(tag, bytes, length); }
void FakeOsLogData(UInt32 address, UInt32 length) { LogData(address, length); }
void FakeOsLogString(UInt32 address) { LogString(address); }
