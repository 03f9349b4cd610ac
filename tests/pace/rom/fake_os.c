/* The fake Palm OS's system calls (FakeOs.h): enough of the memory and data managers and of the
 * exchange manager for the host's database tools to run against 68k code. It checks what a
 * careful OS checks and answers with Palm OS error codes; it is not Palm OS. Freestanding 68000
 * code: no 32-bit multiplication or division, no writable sections (its state is in RAM). */
#include "FakeOs.h"

typedef unsigned char UInt8;
typedef unsigned short UInt16;
typedef unsigned long UInt32;

/* fake_os_start.S */
UInt32 FakeOsCall(UInt32 proc, const UInt16* params, UInt32 words);

/* Plain volatile access at fixed RAM addresses in native big-endian order. The 68000 needs even
   addresses for the 16- and 32-bit forms, so caller pointers go through Get16/Put16 below instead. */
#define RAM8(a) (*(volatile UInt8*)(a))
#define RAM16(a) (*(volatile UInt16*)(a))
#define RAM32(a) (*(volatile UInt32*)(a))

/* Palm OS error codes answered in D0; 0 means success. */
enum {
    kErrMemInvalidParam = 0x0103,
    kErrMemory = 0x0201,
    kErrParam = 0x0203,
    kErrOpen = 0x0205,
    kErrCantFind = 0x0207,
    kErrCorrupt = 0x0209,
    kErrRomBased = 0x020E,
    kErrAlreadyExists = 0x0219,
    kErrExgUnknown = 0x1506,
};

/* A database image: the 78-byte header, then the record or resource list and the data. */
enum {
    /* Byte offsets into the big-endian 78-byte image header. The name field is 32 bytes, and
       kHdrSize is where the record or resource list begins. */
    kHdrName = 0,
    kHdrAttributes = 32,
    kHdrVersion = 34,
    kHdrCreated = 36,
    kHdrModified = 40,
    kHdrBackedUp = 44,
    kHdrModNum = 48,
    kHdrAppInfo = 52,
    kHdrSortInfo = 56,
    kHdrType = 60,
    kHdrCreator = 64,
    kHdrSize = 78,
};
/* The attribute bit that ExgDBRead reports through needResetP. */
#define ATTR_RESET_AFTER_INSTALL 0x0020u

/* Big-endian reads built byte by byte, so odd addresses work: Get32(a) takes the bytes at a..a+3,
   most significant first. */
static UInt16 Get16(UInt32 a) { return (UInt16)(RAM8(a) << 8 | RAM8(a + 1)); }
static UInt32 Get32(UInt32 a) { return (UInt32)Get16(a) << 16 | Get16(a + 2); }
/* Caller pointers may be odd: byte by byte. A pointer outside RAM (null among them) is skipped. */
static int InRam(UInt32 a, UInt32 n) { return a >= FAKEOS_RAM_BASE && a - FAKEOS_RAM_BASE <= FAKEOS_RAM_SIZE - n; }
/* Writes are dropped when any target byte lies outside RAM, so a null or stray output pointer is
   ignored. InRam accepts a only when a..a+n-1 all lie in RAM; for n = 4 the highest accepted a is
   FAKEOS_RAM_BASE + FAKEOS_RAM_SIZE - 4. */
static void Put8(UInt32 a, UInt8 v) {
    if (InRam(a, 1)) RAM8(a) = v;
}
static void Put16(UInt32 a, UInt16 v) {
    if (!InRam(a, 2)) return;
    RAM8(a) = (UInt8)(v >> 8);
    RAM8(a + 1) = (UInt8)v;
}
/* The range check covers all four bytes before either half is written, so a write never lands
   partly. */
static void Put32(UInt32 a, UInt32 v) {
    if (!InRam(a, 4)) return;
    Put16(a, (UInt16)(v >> 16));
    Put16(a + 2, (UInt16)v);
}

/* The test-set error for a call: one 16-bit slot per FAKEOS_* call index, where 0 lets the call
   run normally. This file reads the slot on each call and never clears it, so an injected error
   keeps firing. */
static UInt16 Injected(UInt16 index) { return RAM16(FAKEOS_ERRORS + 2 * index); }
/* The injected error of a call about database `id`. */
static UInt16 InjectedFor(UInt16 index, UInt32 id) {
    /* A nonzero FAKEOS_ERROR_DB limits injection to calls about that one database; 0 applies it to
       calls about every database. */
    UInt32 only = RAM32(FAKEOS_ERROR_DB);
    return only && only != id ? 0 : Injected(index);
}

/* ------------------------------------------------------------------------------------------ */
/* Databases */

static UInt32 Row(UInt16 i) { return FAKEOS_DBS + ((UInt32)i << 6); }
/* Rows are 64 bytes apart (Row shifts the index by 6) and packed from FAKEOS_DBS, so indices
   0..DbCount()-1 are exactly the rows in use. RemoveRow keeps them packed. */
static UInt16 DbCount(void) { return RAM16(FAKEOS_DB_COUNT); }

/* A linear search by local ID; id 0 answers no row. */
static UInt32 RowById(UInt32 id) {
    UInt16 i;
    if (!id) return 0;
    for (i = 0; i < DbCount(); ++i) {
        if (RAM32(Row(i) + FAKEOS_DB_LOCAL_ID) == id) return Row(i);
    }
    return 0;
}

/* Names compare over at most 32 bytes. */
static int SameName(UInt32 row, UInt32 name) {
    UInt16 i;
    /* The search stops at the first NUL of the name being looked for, and the row's name must
       match up to and including that NUL. If 32 bytes match with no NUL, the names count as equal. */
    for (i = 0; i < 32; ++i) {
        if (RAM8(row + i) != RAM8(name + i)) return 0;
        if (!RAM8(name + i)) return 1;
    }
    return 1;
}

/* Answers the first matching row in table order; a null name pointer finds none. */
static UInt32 RowByName(UInt32 name) {
    UInt16 i;
    if (!name) return 0;
    for (i = 0; i < DbCount(); ++i) {
        if (SameName(Row(i), name)) return Row(i);
    }
    return 0;
}

/* Copies forward from low to high addresses, which RemoveRow relies on when it moves each row down
   onto the one before it. */
static void CopyBytes(UInt32 to, UInt32 from, UInt32 n) {
    while (n--) RAM8(to++) = RAM8(from++);
}

/* Shifts every later row down one slot to close the gap; the row must be in use, so DbCount() is
   at least 1. The image bytes stay in the blob area, because BlobAlloc only ever grows. */
static void RemoveRow(UInt32 row) {
    UInt32 last = Row((UInt16)(DbCount() - 1));
    for (; row < last; row += FAKEOS_DB_SIZE) CopyBytes(row, row + FAKEOS_DB_SIZE, FAKEOS_DB_SIZE);
    RAM16(FAKEOS_DB_COUNT) = (UInt16)(DbCount() - 1);
}

/* A new row from the image header at `blob`. */
static void AddRow(UInt32 blob, UInt32 size, UInt32 localId) {
    /* Appends at index DbCount() with no bound check of its own; ExgDBRead checks FAKEOS_DB_ROWS
       before it calls this. */
    UInt32 row = Row(DbCount());
    CopyBytes(row, blob + kHdrName, 32);
    /* The header's name field need not be terminated. Forcing byte 31 to 0 keeps stored names to
       at most 31 characters for SameName and DmDatabaseInfo. */
    RAM8(row + 31) = 0;
    RAM16(row + FAKEOS_DB_ATTRIBUTES) = Get16(blob + kHdrAttributes);
    RAM16(row + FAKEOS_DB_VERSION) = Get16(blob + kHdrVersion);
    RAM32(row + FAKEOS_DB_TYPE) = Get32(blob + kHdrType);
    RAM32(row + FAKEOS_DB_CREATOR) = Get32(blob + kHdrCreator);
    RAM32(row + FAKEOS_DB_LOCAL_ID) = localId;
    RAM32(row + FAKEOS_DB_BLOB) = blob;
    RAM32(row + FAKEOS_DB_BLOB_SIZE) = size;
    /* Every new row starts closed, with an open count of 0. */
    RAM16(row + FAKEOS_DB_OPEN) = 0;
    RAM16(FAKEOS_DB_COUNT) = (UInt16)(DbCount() + 1);
}

/* A bump allocator for images. It returns the old top and advances by size rounded up to 4, so 86
   bytes take 88. It answers 0 when size exceeds the room left, and nothing is ever given back. */
static UInt32 BlobAlloc(UInt32 size) {
    UInt32 top = RAM32(FAKEOS_BLOB_TOP);
    if (size > FAKEOS_BLOBS_END - top) return 0;
    RAM32(FAKEOS_BLOB_TOP) = top + ((size + 3) & ~3ul);
    return top;
}

/* One boot database: name, attributes, type, creator and a fixed local ID. Bit 31 of the ID is
   clear only for the ROM one, which DmDeleteDatabase uses to refuse deleting it. */
struct InitialDb {
    const char* name;
    UInt16 attributes;
    UInt32 type, creator, localId;
};

/* Packs four characters into a 32-bit code with the first character in the top byte. */
#define FOUR_CC(a, b, c, d) ((UInt32)(a) << 24 | (UInt32)(b) << 16 | (UInt32)(c) << 8 | (UInt32)(d))

/* One ROM database and four RAM ones: a plain record database, a launchable and a plain
 * resource database of the web clipping viewer's creator, and PACE's cache. */
static const struct InitialDb kInitialDbs[FAKEOS_INITIAL_DBS] = {
    {"Fake System", 0x0001, FOUR_CC('r', 's', 'r', 'c'), FOUR_CC('p', 's', 'y', 's'), 0x00001000},
    {"MemoDB", 0x0008, FOUR_CC('D', 'A', 'T', 'A'), FOUR_CC('m', 'e', 'm', 'o'), 0x80001000},
    {"Clipper Page", 0x0201, FOUR_CC('p', 'q', 'a', ' '), FOUR_CC('c', 'l', 'p', 'r'), 0x80001100},
    {"Clipper Plain", 0x0001, FOUR_CC('a', 'p', 'p', 'l'), FOUR_CC('c', 'l', 'p', 'r'), 0x80001200},
    {"PACE Cache", 0x0000, FOUR_CC('d', 'a', 't', 'a'), FOUR_CC('a', '6', '8', 'k'), 0x80001300},
};

/* The image of a boot database: its header, an empty record list and its name as the data. */
static void AddInitialDb(const struct InitialDb* db) {
    /* The image is the header, two zero bytes, then the name without its NUL; for "MemoDB" that is
       78 + 2 + 6 = 86 bytes. */
    UInt32 nameLength = 0, size, blob, i;
    while (db->name[nameLength]) ++nameLength;
    size = kHdrSize + 2 + nameLength;
    blob = BlobAlloc(size);
    /* Zeroing first leaves the backup date, modification number, info IDs and the list fields at
       0, and the name NUL-padded. */
    for (i = 0; i < size; ++i) RAM8(blob + i) = 0;
    CopyBytes(blob + kHdrName, (UInt32)db->name, nameLength);
    Put16(blob + kHdrAttributes, db->attributes);
    Put16(blob + kHdrVersion, 1);
    /* The dates are derived from the local ID, so no two boot databases share a creation or
       modification date. */
    Put32(blob + kHdrCreated, 0xB5000000ul + db->localId);
    Put32(blob + kHdrModified, 0xB6000000ul + db->localId);
    Put32(blob + kHdrType, db->type);
    Put32(blob + kHdrCreator, db->creator);
    CopyBytes(blob + kHdrSize + 2, (UInt32)db->name, nameLength);
    AddRow(blob, size, db->localId);
}

/* A reset keeps the databases, as Palm OS keeps them in its storage heap. */
void FakeOsBoot(void) {
    UInt16 i;
    /* Per-boot state: the event counter, the heap and the live-block count start over on every
       boot, so heap blocks never survive a reset. */
    RAM32(FAKEOS_EVENTS) = 0;
    RAM32(FAKEOS_HEAP_TOP) = FAKEOS_HEAP;
    RAM32(FAKEOS_LIVE_BLOCKS) = 0;
    /* With FAKEOS_BOOTED at 1 the databases are already built. Rows, blobs, the local-ID counter
       and the read and write counters are kept; any other value rebuilds them all. */
    if (RAM32(FAKEOS_BOOTED) == 1) return;
    RAM32(FAKEOS_BLOB_TOP) = FAKEOS_BLOBS;
    /* ExgDBRead hands out IDs from here in steps of 0x100. All of them have bit 31 set, so they
       count as RAM databases for DmDeleteDatabase. */
    RAM32(FAKEOS_NEXT_LOCAL_ID) = 0x80010000ul;
    RAM32(FAKEOS_READ_CALLS) = 0;
    RAM32(FAKEOS_WRITE_CALLS) = 0;
    RAM16(FAKEOS_DB_COUNT) = 0;
    for (i = 0; i < FAKEOS_INITIAL_DBS; ++i) AddInitialDb(&kInitialDbs[i]);
    RAM32(FAKEOS_BOOTED) = 1;
}

/* ------------------------------------------------------------------------------------------ */
/* System calls; `p` points at the caller's arguments. */

static UInt32 EvtGetEvent(UInt32 p) {
    /* The first argument is the event pointer; only its first 16 bits are written. The counter
       lets tests see how often the event loop asked. */
    Put16(Get32(p), 0); /* nilEvent */
    RAM32(FAKEOS_EVENTS) += 1;
    return 0;
}

/* Rounds the size up to 4. A request of 0 fails, and so does one that would pass FAKEOS_HEAP_END.
   Each success counts one live block. */
static UInt32 Alloc(UInt32 size) {
    UInt32 top = RAM32(FAKEOS_HEAP_TOP);
    size = (size + 3) & ~3ul;
    if (!size || size > FAKEOS_HEAP_END - top) return 0;
    RAM32(FAKEOS_HEAP_TOP) = top + size;
    RAM32(FAKEOS_LIVE_BLOCKS) += 1;
    return top;
}

/* Answers the block in both A0 and D0. An injected MEM_PTR_NEW error answers 0 without allocating. */
static UInt32 MemPtrNew(UInt32 p, UInt32* a0) { return *a0 = Injected(FAKEOS_MEM_PTR_NEW) ? 0 : Alloc(Get32(p)); }

/* No per-block records are kept: any address inside the used heap counts as a block. Each free
   drops the live count by one, and at zero the whole heap resets. For example, allocating two
   blocks and freeing both makes the next MemPtrNew return FAKEOS_HEAP again. */
static UInt32 MemPtrFree(UInt32 p) {
    UInt32 block = Get32(p);
    if (Injected(FAKEOS_MEM_PTR_FREE)) return Injected(FAKEOS_MEM_PTR_FREE);
    /* The free is refused when the address is outside [FAKEOS_HEAP, top) or when no block is live. */
    if (block < FAKEOS_HEAP || block >= RAM32(FAKEOS_HEAP_TOP) || !RAM32(FAKEOS_LIVE_BLOCKS)) {
        return kErrMemInvalidParam;
    }
    RAM32(FAKEOS_LIVE_BLOCKS) -= 1;
    if (!RAM32(FAKEOS_LIVE_BLOCKS)) RAM32(FAKEOS_HEAP_TOP) = FAKEOS_HEAP;
    return 0;
}

/* Only card 0 exists, so any other card number answers 0 databases. */
static UInt32 DmNumDatabases(UInt32 p) { return Get16(p) ? 0 : DbCount(); }

/* The card number is at p and the index at p+2. The answer is 0 for an injected error, another
   card, or an index past the table. */
static UInt32 DmGetDatabase(UInt32 p) {
    UInt16 index = Get16(p + 2);
    if (Injected(FAKEOS_DM_GET_DATABASE) || Get16(p) || index >= DbCount()) return 0;
    return RAM32(Row(index) + FAKEOS_DB_LOCAL_ID);
}

/* The name pointer follows the 16-bit card number; 0 means not found. */
static UInt32 DmFindDatabase(UInt32 p) {
    UInt32 row = RowByName(Get32(p + 2));
    if (Injected(FAKEOS_DM_FIND_DATABASE) || Get16(p) || !row) return 0;
    return RAM32(row + FAKEOS_DB_LOCAL_ID);
}

/* The card is at p and the LocalID at p+2, then a name pointer and eleven output pointers at
   4-byte steps from p+6. Each output pointer that is null or outside RAM is skipped by
   Put16/Put32. */
static UInt32 DmDatabaseInfo(UInt32 p) {
    UInt32 row = RowById(Get32(p + 2)), blob, name = Get32(p + 6);
    UInt16 i, err = InjectedFor(FAKEOS_DM_DATABASE_INFO, Get32(p + 2));
    if (err) return err;
    if (Get16(p) || !row) return kErrParam;
    blob = RAM32(row + FAKEOS_DB_BLOB);
    /* The name copies up to and including its NUL, at most 32 bytes, and only when all 32 bytes at
       the target lie in RAM. */
    for (i = 0; InRam(name, 32) && i < 32; ++i) {
        RAM8(name + i) = RAM8(row + i);
        if (!RAM8(row + i)) break;
    }
    Put16(Get32(p + 10), RAM16(row + FAKEOS_DB_ATTRIBUTES));
    Put16(Get32(p + 14), RAM16(row + FAKEOS_DB_VERSION));
    /* The dates and the modification number come from the stored image header, not from the row. */
    Put32(Get32(p + 18), Get32(blob + kHdrCreated));
    Put32(Get32(p + 22), Get32(blob + kHdrModified));
    Put32(Get32(p + 26), Get32(blob + kHdrBackedUp));
    Put32(Get32(p + 30), Get32(blob + kHdrModNum));
    /* The app-info and sort-info IDs always answer 0. */
    Put32(Get32(p + 34), 0);
    Put32(Get32(p + 38), 0);
    Put32(Get32(p + 42), RAM32(row + FAKEOS_DB_TYPE));
    Put32(Get32(p + 46), RAM32(row + FAKEOS_DB_CREATOR));
    return 0;
}

/* Checks run in order: the injected error, then card and existence, then ROM (bit 31 clear in the
   ID), then the open count. For example, deleting "Fake System" by its ID 0x00001000 answers
   kErrRomBased. */
static UInt32 DmDeleteDatabase(UInt32 p) {
    UInt32 id = Get32(p + 2), row = RowById(id);
    UInt16 err = InjectedFor(FAKEOS_DM_DELETE_DATABASE, id);
    if (err) return err;
    if (Get16(p) || !row) return kErrCantFind;
    if (!(id & 0x80000000ul)) return kErrRomBased;
    if (RAM16(row + FAKEOS_DB_OPEN)) return kErrOpen;
    RemoveRow(row);
    return 0;
}

/* Err ExgDBRead(readProcP, deleteProcP, userDataP, LocalID* dbIDP, UInt16 cardNo,
 *               Boolean* needResetP, Boolean keepDates) */
static UInt32 ExgDBRead(UInt32 p) {
    /* readProc is at p, deleteProc at p+4, userData at p+8, dbIDP at p+12, cardNo at p+16 and
       needResetP at p+18. */
    UInt32 readProc = Get32(p), deleteProc = Get32(p + 4), userData = Get32(p + 8);
    /* The image is read straight into the free blob area from its current top. It only becomes a
       blob once the whole image has passed the checks. */
    UInt32 start = RAM32(FAKEOS_BLOB_TOP), total = 0, existing, localId, blob;
    UInt16 cardNo = Get16(p + 16);
    if (Injected(FAKEOS_EXG_DB_READ)) return Injected(FAKEOS_EXG_DB_READ);
    if (!readProc || cardNo) return kErrParam;
    for (;;) {
        /* Each round offers the read procedure at most FAKEOS_READ_CHUNK bytes, fewer near the end
           of the area. The cell carries the offer in and the bytes delivered back, where 0 means
           end of data. */
        UInt32 room = FAKEOS_BLOBS_END - start - total, spare, cell, err;
        UInt32 ask = room < FAKEOS_READ_CHUNK ? room : FAKEOS_READ_CHUNK;
        /* Out of room: whatever still comes does not fit. */
        UInt32 to = ask ? start + total : (UInt32)&spare;
        UInt16 args[6];
        /* With no room left, a one-byte request into the local spare still goes out. A procedure
           that has data left delivers something and the read ends with kErrMemory; one at its end
           answers 0 and the import goes on. */
        cell = ask ? ask : 1;
        /* The arguments go as 16-bit words: the big-endian halves of the buffer pointer, of the
           size cell's address and of userData. */
        args[0] = (UInt16)(to >> 16), args[1] = (UInt16)to;
        args[2] = (UInt16)((UInt32)&cell >> 16), args[3] = (UInt16)(UInt32)&cell;
        args[4] = (UInt16)(userData >> 16), args[5] = (UInt16)userData;
        /* Only the low 16 bits of D0 count as the procedure's Err. */
        err = FakeOsCall(readProc, args, 6) & 0xFFFF;
        RAM32(FAKEOS_READ_CALLS) += 1;
        if (err) return err;
        if (!cell) break;
        if (!ask) return kErrMemory;
        /* A procedure that claims more bytes than it was offered has overrun the buffer, and the
           image counts as corrupt. */
        if (cell > ask) return kErrCorrupt;
        total += cell;
    }
    /* At least a full header must have arrived, and its name must end within 32 bytes. */
    if (total < kHdrSize) return kErrCorrupt;
    {
        UInt16 i;
        for (i = 0; i < 32 && RAM8(start + i); ++i) continue;
        if (i == 32) return kErrCorrupt;
    }
    /* When a database of the same name exists, the import is refused if it is open or if no delete
       procedure is given. Otherwise the delete procedure must remove it, and its name must no
       longer be found afterwards. */
    existing = RowByName(start);
    if (existing) {
        UInt32 id = RAM32(existing + FAKEOS_DB_LOCAL_ID);
        UInt16 args[8];
        if (RAM16(existing + FAKEOS_DB_OPEN)) return kErrOpen;
        if (!deleteProc) return kErrAlreadyExists;
        args[0] = (UInt16)(start >> 16), args[1] = (UInt16)start;
        /* The delete procedure gets the new image's name pointer, the old database's version, the
           card, the old local ID and userData. */
        args[2] = RAM16(existing + FAKEOS_DB_VERSION), args[3] = cardNo;
        args[4] = (UInt16)(id >> 16), args[5] = (UInt16)id;
        args[6] = (UInt16)(userData >> 16), args[7] = (UInt16)userData;
        /* A Boolean: true once the old copy is gone. */
        if (!(FakeOsCall(deleteProc, args, 8) & 0xFF) || RowByName(start)) return kErrAlreadyExists;
    }
    /* This is checked after the delete, so a replaced database frees its row first. */
    if (DbCount() >= FAKEOS_DB_ROWS) return kErrMemory;
    /* The image already sits at the old top; BlobAlloc claims those total bytes, rounded up to 4. */
    blob = BlobAlloc(total);
    localId = RAM32(FAKEOS_NEXT_LOCAL_ID);
    /* IDs step by 0x100: 0x80010000, 0x80010100, and so on. */
    RAM32(FAKEOS_NEXT_LOCAL_ID) = localId + 0x100;
    AddRow(blob, total, localId);
    Put32(Get32(p + 12), localId);
    /* needReset is the image's reset-after-install attribute bit, stored as one byte. */
    Put8(Get32(p + 18), (Get16(blob + kHdrAttributes) & ATTR_RESET_AFTER_INSTALL) ? 1 : 0);
    return 0;
}

/* Err ExgDBWrite(writeProcP, userDataP, const Char* nameP, LocalID dbID, UInt16 cardNo) */
static UInt32 ExgDBWrite(UInt32 p) {
    /* writeProc is at p, userData at p+4, the name at p+8, dbID at p+12 and the card at p+16. A
       nonzero ID takes precedence over the name. */
    UInt32 writeProc = Get32(p), userData = Get32(p + 4), id = Get32(p + 12);
    UInt32 row = id ? RowById(id) : RowByName(Get32(p + 8)), blob, size, at = 0;
    /* Injection is matched against the found row's ID, so an export looked up by name still
       matches FAKEOS_ERROR_DB. */
    UInt16 injected = InjectedFor(FAKEOS_EXG_DB_WRITE, row ? RAM32(row + FAKEOS_DB_LOCAL_ID) : id);
    if (injected) return injected;
    if (!writeProc || Get16(p + 16)) return kErrParam;
    if (!row) return kErrCantFind;
    blob = RAM32(row + FAKEOS_DB_BLOB);
    size = RAM32(row + FAKEOS_DB_BLOB_SIZE);
    while (at < size) {
        /* The image goes out in pieces of at most FAKEOS_WRITE_CHUNK bytes. The cell tells the
           procedure the piece size and comes back with how many bytes it took. */
        UInt32 piece = size - at < FAKEOS_WRITE_CHUNK ? size - at : FAKEOS_WRITE_CHUNK, cell = piece, err;
        UInt16 args[6];
        args[0] = (UInt16)((blob + at) >> 16), args[1] = (UInt16)(blob + at);
        args[2] = (UInt16)((UInt32)&cell >> 16), args[3] = (UInt16)(UInt32)&cell;
        args[4] = (UInt16)(userData >> 16), args[5] = (UInt16)userData;
        err = FakeOsCall(writeProc, args, 6) & 0xFFFF;
        RAM32(FAKEOS_WRITE_CALLS) += 1;
        if (err) return err;
        /* Taking nothing, or more than was offered, ends the export with kErrExgUnknown. A short
           take is accepted, and the loop resends the rest from at. */
        if (!cell || cell > piece) return kErrExgUnknown;
        at += cell;
    }
    return 0;
}

/* Err SysUIAppSwitch(UInt16 cardNo, LocalID dbID, UInt16 cmd, MemPtr cmdPBP) */
static UInt32 SysUIAppSwitch(UInt32 p) {
    /* Only records the target ID and launch command for the tests to read; the cmdPBP argument is
       not read. */
    UInt32 id = Get32(p + 2);
    UInt16 err = InjectedFor(FAKEOS_SYS_UI_APP_SWITCH, id);
    if (err) return err;
    if (Get16(p) || !RowById(id)) return kErrCantFind;
    RAM32(FAKEOS_LAUNCH_ID) = id;
    RAM16(FAKEOS_LAUNCH_CMD) = Get16(p + 6);
    return 0;
}

/* A copy in a new heap block, which the caller frees. */
static UInt32 SysGetOsVersionString(UInt32* a0) {
    /* Each call makes a fresh heap block. An injected error or a full heap answers 0 in both A0
       and D0. */
    static const char kVersion[] = "v. 5.0 (fake)";
    UInt32 block;
    if (Injected(FAKEOS_SYS_GET_OS_VERSION_STRING)) return *a0 = 0;
    /* sizeof counts the terminating NUL, so the copy is a complete C string. */
    block = Alloc(sizeof kVersion);
    if (block) CopyBytes(block, (UInt32)kVersion, sizeof kVersion);
    return *a0 = block;
}

/* A call the OS does not know answers D0 = its trap word. */
UInt32 FakeOsDispatch(UInt32 trap, UInt32 p, UInt32* a0) {
    /* Only the low 16 bits select the call. Unknown trap words come back unchanged in D0, so tests
       can spot a call nothing served. */
    switch ((UInt16)trap) {
        case 0xA11D: return EvtGetEvent(p);
        case 0xA013: return MemPtrNew(p, a0);
        case 0xA012: return MemPtrFree(p);
        case 0xA03A: return 1; /* MemNumCards */
        case 0xA043: return DmNumDatabases(p);
        case 0xA044: return DmGetDatabase(p);
        case 0xA045: return DmFindDatabase(p);
        case 0xA046: return DmDatabaseInfo(p);
        case 0xA042: return DmDeleteDatabase(p);
        case 0xA342: return ExgDBRead(p);
        case 0xA343: return ExgDBWrite(p);
        case 0xA0A7: return SysUIAppSwitch(p);
        case 0xA323: return SysGetOsVersionString(a0);
        default: return trap;
    }
}
