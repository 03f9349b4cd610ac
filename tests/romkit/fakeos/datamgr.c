/* The fake Palm OS's data manager (FakePalmOS.h): enough of the database calls for the host's
 * installer, exporter and backup to run against 68k code. Databases live in a fixed table,
 * their entries in one ordered pool and their data in a chunk heap that only frees at its top.
 * It checks what a careful data manager checks and answers with Palm OS error codes; it is not
 * Palm OS. Freestanding, like fakeos.c: no 32-bit multiplication or division. */
#include "FakeOsInternal.h"

/* start.S: calls proc with a copy of `bytes` parameter bytes on the stack; returns D0. */
UInt32 FakeOsCallWithParams(UInt32 proc, const void* params, UInt32 bytes);

/* Palm OS error codes, answered in D0 or left for DmGetLastErr. */
enum {
    kErrMemory = 0x0201,
    kErrIndex = 0x0202,
    kErrParam = 0x0203,
    kErrOpen = 0x0205,
    kErrCantFind = 0x0207,
    kErrCorrupt = 0x0209,
    kErrRomBased = 0x020E,
    kErrWriteOutOfBounds = 0x0214,
    kErrAlreadyExists = 0x0219,
};

/* Values of a row's in-use flag; 0 marks a free row. */
enum { kUsedRam = 1, kUsedRom = 2 };

static void CopyBytes(UInt32 to, UInt32 from, UInt32 n) {
    while (n--) RAM8(to++) = RAM8(from++);
}

/* Only failing calls write this, so a later successful call leaves the previous error for
   DmGetLastErr. */
static void SetError(UInt16 err) { RAM16(FAKEOS_DM_LAST_ERR) = err; }

/* ------------------------------------------------------------------------------------------ */
/* Chunks */

static UInt32 HeapTop(void) { return RAM32(FAKEOS_DM_HEAP_TOP); }

/* Bump allocation: a 4-byte size word, then the data rounded up to an even length, so size 5 takes
   4 + 6 = 10 bytes and stores 5. The data address returned stays even, because the heap start and
   each step are even. */
static UInt32 ChunkAlloc(UInt32 size) {
    UInt32 top = HeapTop();
    UInt32 need = 4 + ((size + 1) & ~1ul);
    /* Rejecting sizes above FAKEOS_DM_HEAP_END first keeps top + need from wrapping around. */
    if (size > FAKEOS_DM_HEAP_END || top + need > FAKEOS_DM_HEAP_END) return 0;
    RAM32(top) = size;
    RAM32(FAKEOS_DM_HEAP_TOP) = top + need;
    return top + 4;
}

/* The largest chunk there is room for; ChunkShrink sets its size once it is filled. */
static UInt32 ChunkAllocRest(UInt32* capacity) {
    /* Hands out all the heap that is left, at an even size, so a read of unknown length can go
       straight into it. The caller must shrink or free this top chunk before allocating again. */
    UInt32 top = HeapTop();
    if (top + 4 > FAKEOS_DM_HEAP_END) return 0;
    *capacity = (FAKEOS_DM_HEAP_END - top - 4) & ~1ul;
    RAM32(top) = *capacity;
    RAM32(FAKEOS_DM_HEAP_TOP) = top + 4 + *capacity;
    return top + 4;
}

/* Stores the real size and moves the heap top back to just behind it; this is only valid for the
   top chunk, as ChunkAllocRest's is. */
static void ChunkShrink(UInt32 data, UInt32 size) {
    RAM32(data - 4) = size;
    RAM32(FAKEOS_DM_HEAP_TOP) = data + ((size + 1) & ~1ul);
}

/* A RAM chunk's data is even, lies in [heap + 4, top), and has its free bit clear. Null, odd and
   out-of-heap addresses fail, including the boot's ROM resource. */
static int IsRamChunk(UInt32 data) {
    return data >= FAKEOS_DM_HEAP + 4 && data < HeapTop() && !(data & 1) && !(RAM32(data - 4) & 0x80000000ul);
}

/* Frees a RAM chunk; the heap top falls back behind the last chunk still in use. */
static void ChunkFree(UInt32 data) {
    UInt32 at, end = FAKEOS_DM_HEAP;
    if (!IsRamChunk(data)) return;
    RAM32(data - 4) |= 0x80000000ul;
    /* Walks every chunk from the heap start and remembers where the last chunk still in use ends.
       With A in use, B free and C just freed, the top falls back to the end of A, reclaiming both
       B and C. */
    for (at = FAKEOS_DM_HEAP; at < HeapTop(); at += 4 + (((RAM32(at) & 0x7FFFFFFFul) + 1) & ~1ul)) {
        if (!(RAM32(at) & 0x80000000ul)) end = at + 4 + ((RAM32(at) + 1) & ~1ul);
    }
    RAM32(FAKEOS_DM_HEAP_TOP) = end;
}

/* A handle is the data address with the FAKEOS_HANDLE marker in the top byte. HandleData strips
   the marker and answers 0 for any other top byte, so a plain pointer is not taken as a handle. */
static UInt32 Handle(UInt32 data) { return data ? FAKEOS_HANDLE(data) : 0; }
static UInt32 HandleData(UInt32 h) { return (h & 0xFF000000ul) == FAKEOS_HANDLE(0) ? h & 0x00FFFFFFul : 0; }
/* RAM LocalIDs are data + 1, so data at 0x6004 has LocalID 0x6005. LocalIdData maps it back and
   passes an even ID through as a ROM data address. */
static UInt32 ChunkLocalId(UInt32 data) { return data ? data + 1 : 0; }
/* A LocalID's data: odd for RAM chunks, even ones point straight at ROM data. */
static UInt32 LocalIdData(UInt32 id) { return (id & 1) ? id - 1 : id; }
/* Masks off the free bit, and answers 0 for a null pointer. */
static UInt32 ChunkSize(UInt32 data) { return data ? RAM32(data - 4) & 0x7FFFFFFFul : 0; }

/* ------------------------------------------------------------------------------------------ */
/* Databases and entries */

static UInt32 Row(UInt16 index) { return FAKEOS_DM_DBS + ((UInt32)index << 7); }
/* Rows are 128 bytes apart (shift by 7); index i lies at FAKEOS_DM_DBS + 128 * i. */
static UInt16 RowIndex(UInt32 row) { return (UInt16)((row - FAKEOS_DM_DBS) >> 7); }
/* A RAM row at 0x4880 (index 1) has LocalID 0x4881, and a ROM row's ID is its even address. Open
   references from DmOpenDatabase are the plain row address. */
static UInt32 RowLocalId(UInt32 row) { return RAM16(row + FAKEOS_DM_DB_USED) == kUsedRam ? row + 1 : row; }

/* The row of a LocalID or open reference; 0 for anything else. */
static UInt32 RowOf(UInt32 id) {
    /* Clearing bit 0 maps both a LocalID and an open reference to the row. Anything off a 128-byte
       row boundary, outside the table, or on a free row answers 0. */
    UInt32 row = id & ~1ul;
    if (row < FAKEOS_DM_DBS || row >= Row(FAKEOS_DM_DB_ROWS) || (row & (FAKEOS_DM_DB_SIZE - 1))) return 0;
    if (!RAM16(row + FAKEOS_DM_DB_USED)) return 0;
    return row;
}

/* A C string compare limited to 32 bytes; 32 equal bytes with no NUL count as a match. */
static int SameName(UInt32 row, const UInt8* name) {
    UInt16 i;
    for (i = 0; i < 32; ++i) {
        if (RAM8(row + i) != name[i]) return 0;
        if (!name[i]) return 1;
    }
    return 1;
}

/* A RAM database of that name first: it overrides a ROM one. */
static UInt32 FindRow(const UInt8* name) {
    UInt16 i, kind;
    /* Two passes over the table: the first looks only at RAM rows, the second only at ROM rows. */
    for (kind = kUsedRam; kind <= kUsedRom; ++kind) {
        for (i = 0; i < FAKEOS_DM_DB_ROWS; ++i) {
            if (RAM16(Row(i) + FAKEOS_DM_DB_USED) == kind && SameName(Row(i), name)) return Row(i);
        }
    }
    return 0;
}

/* Entries are 16 bytes (shift by 4); the pool's first EntryCount() slots are the ones in use. */
static UInt32 Entry(UInt16 index) { return FAKEOS_DM_ENTRIES + ((UInt32)index << 4); }
static UInt16 EntryCount(void) { return RAM16(FAKEOS_DM_ENTRY_COUNT); }

/* A linear pass over every used entry, counting those tagged with this row's index + 1. */
static UInt16 NumEntries(UInt32 row) {
    UInt8 tag = (UInt8)(RowIndex(row) + 1);
    UInt16 i, n = 0;
    for (i = 0; i < EntryCount(); ++i) n += RAM8(Entry(i)) == tag;
    return n;
}

/* The pool position of a database's entry `index`; with index == its count, where a new last
 * entry goes (behind its current last one, or at the pool's end). */
static UInt16 EntryPosition(UInt32 row, UInt16 index) {
    /* Example: pool tags 1, 2, 1, 2 and row tag 1. Index 1 is at position 2, and index 2 (the
       count) gives position 3, just behind the row's last entry. */
    UInt8 tag = (UInt8)(RowIndex(row) + 1);
    UInt16 i, n = 0, after = EntryCount();
    for (i = 0; i < EntryCount(); ++i) {
        if (RAM8(Entry(i)) != tag) continue;
        if (n == index) return i;
        ++n;
        after = i + 1;
    }
    /* When the database has no entries at all, the new one goes at the pool's end. */
    return n == 0 ? EntryCount() : after;
}

/* Answers 0 for an index at or past the count, which callers turn into kErrIndex. */
static UInt32 FindEntry(UInt32 row, UInt16 index) {
    if (index >= NumEntries(row)) return 0;
    return Entry(EntryPosition(row, index));
}

/* Shifts each entry from the insertion position up one slot, last first, then zeroes and tags the
   new slot. Answers 0 when all FAKEOS_DM_ENTRY_ROWS slots are in use. */
static UInt32 InsertEntry(UInt32 row, UInt16 index) {
    UInt16 count = EntryCount(), position, i;
    if (count >= FAKEOS_DM_ENTRY_ROWS) return 0;
    position = EntryPosition(row, index);
    for (i = count; i > position; --i) CopyBytes(Entry(i), Entry(i - 1), FAKEOS_DM_ENTRY_SIZE);
    for (i = 0; i < FAKEOS_DM_ENTRY_SIZE; i += 4) RAM32(Entry(position) + i) = 0;
    RAM8(Entry(position)) = (UInt8)(RowIndex(row) + 1);
    RAM16(FAKEOS_DM_ENTRY_COUNT) = count + 1;
    return Entry(position);
}

/* Removes each of the row's entries and frees its chunk; i stays put after a removal because the
   next entry has moved into it. Then it frees the app-info and sort-info chunks at offsets 52 and
   56. ChunkFree ignores null and ROM data. */
static void DeleteRow(UInt32 row) {
    UInt8 tag = (UInt8)(RowIndex(row) + 1);
    UInt16 i = 0, j, count = EntryCount();
    while (i < count) {
        if (RAM8(Entry(i)) != tag) {
            ++i;
            continue;
        }
        ChunkFree(LocalIdData(RAM32(Entry(i) + 12)));
        for (j = i; j + 1 < count; ++j) CopyBytes(Entry(j), Entry(j + 1), FAKEOS_DM_ENTRY_SIZE);
        --count;
    }
    RAM16(FAKEOS_DM_ENTRY_COUNT) = count;
    ChunkFree(LocalIdData(RAM32(row + 52)));
    ChunkFree(LocalIdData(RAM32(row + 56)));
    /* Zeroing the whole row also clears the in-use flag, which frees the row. */
    for (i = 0; i < FAKEOS_DM_DB_SIZE; i += 4) RAM32(row + i) = 0;
}

/* Takes the first free row, zeroes it, and copies at most 31 name characters so byte 31 stays NUL.
   Answers 0 when all 16 rows are in use. */
static UInt32 NewRow(const UInt8* name, UInt16 used) {
    UInt16 i, j;
    for (i = 0; i < FAKEOS_DM_DB_ROWS; ++i) {
        UInt32 row = Row(i);
        if (RAM16(row + FAKEOS_DM_DB_USED)) continue;
        for (j = 0; j < FAKEOS_DM_DB_SIZE; j += 4) RAM32(row + j) = 0;
        for (j = 0; j < 31 && name[j]; ++j) RAM8(row + j) = name[j];
        RAM16(row + FAKEOS_DM_DB_USED) = used;
        return row;
    }
    return 0;
}

/* An empty name is refused, and so is an existing RAM database of that name. A ROM database of
   that name does not block creation; the new RAM row shadows it. Offset 32 gets only the resource
   bit, and type and creator go to 60 and 64. */
static UInt32 CreateDatabase(const UInt8* name, UInt32 creator, UInt32 type, UInt16 resDB, UInt16* err) {
    UInt32 row = FindRow(name);
    if (!name[0]) {
        *err = kErrParam;
        return 0;
    }
    if (row && RAM16(row + FAKEOS_DM_DB_USED) == kUsedRam) {
        *err = kErrAlreadyExists;
        return 0;
    }
    row = NewRow(name, kUsedRam);
    if (!row) {
        *err = kErrMemory;
        return 0;
    }
    RAM16(row + 32) = resDB ? 1 : 0;
    RAM32(row + 60) = type;
    RAM32(row + 64) = creator;
    *err = 0;
    return row;
}

/* Only an exact LocalID deletes. RowOf also accepts an open reference or the wrong parity, and the
   RowLocalId comparison turns those into kErrCantFind. */
static UInt16 DeleteDatabase(UInt32 id) {
    UInt32 row = RowOf(id);
    if (!row || RowLocalId(row) != id) return kErrCantFind;
    if (RAM16(row + FAKEOS_DM_DB_USED) == kUsedRom) return kErrRomBased;
    if (RAM16(row + FAKEOS_DM_DB_OPEN)) return kErrOpen;
    DeleteRow(row);
    return 0;
}

/* ------------------------------------------------------------------------------------------ */
/* The boot's ROM database: one resource whose data lies in ROM behind its size. */

static const struct {
    /* Laid out like a chunk, with the size word right before the data, so ChunkSize on the data
       answers 12 even though the data is not in the heap. */
    UInt32 size;
    UInt8 data[12];
} kRomResource = {12, {'f', 'a', 'k', 'e', ' ', 'R', 'O', 'M', ' ', 'r', 's', 'c'}};

/* When on, every boot rebuilds from scratch. The state words from FAKEOS_DM_HEAP_TOP on, the row
   table and the entry pool are cleared, the config words below them stay, and only the ROM
   "System" database is put back. */
void FakeOsDataManagerBoot(void) {
    static const UInt8 kName[] = "System";
    UInt32 a, row, entry;
    if (!RAM16(FAKEOS_DM_CFG_ON)) return;
    for (a = FAKEOS_DM_HEAP_TOP; a < FAKEOS_DM_DBS; a += 4) RAM32(a) = 0;
    for (a = FAKEOS_DM_DBS; a < FAKEOS_DM_HEAP; a += 4) RAM32(a) = 0;
    RAM32(FAKEOS_DM_HEAP_TOP) = FAKEOS_DM_HEAP;
    row = NewRow(kName, kUsedRom);
    RAM16(row + 32) = 0x0001 | 0x0008; /* resource database, read-only */
    RAM16(row + 34) = 1;
    RAM32(row + 60) = 0x72737263ul; /* 'rsrc' */
    RAM32(row + 64) = 0x70737973ul; /* 'psys' */
    entry = InsertEntry(row, 0);
    RAM32(entry + 8) = 0x626F6F74ul; /* 'boot' */
    RAM16(entry + 2) = 10000;
    /* The data address itself serves as the LocalID, so it stays even, which LocalIdData passes
       through unchanged. */
    RAM32(entry + 12) = (UInt32)kRomResource.data;
}

/* ------------------------------------------------------------------------------------------ */
/* Traps */

enum { kAnswerErr, kAnswerHandle, kAnswerValue };

/* Each handler gets the saved registers to answer in, and the caller's parameter bytes in
   big-endian order as the trap found them. */
typedef void (*DmHandler)(struct Regs* regs, const UInt8* params);

/* Sets both D0 and A0, so one handler serves calls that return a pointer and calls that return an
   integer. */
static void Answer(struct Regs* regs, UInt32 value) {
    regs->d[0] = value;
    regs->a[0] = value;
}

static void MemNumCards(struct Regs* regs, const UInt8* params) {
    (void)params;
    Answer(regs, 1);
}

/* Counts used rows of both kinds; the card number is not checked. */
static void DmNumDatabases(struct Regs* regs, const UInt8* params) {
    UInt16 i, n = 0;
    (void)params;
    for (i = 0; i < FAKEOS_DM_DB_ROWS; ++i) n += RAM16(Row(i) + FAKEOS_DM_DB_USED) != 0;
    Answer(regs, n);
}

/* The index counts used rows in table order, skipping free ones, so indices shift when an earlier
   row is freed. A miss answers 0 and leaves kErrIndex. */
static void DmGetDatabase(struct Regs* regs, const UInt8* params) {
    UInt16 index = Get16(params + 2), i, n = 0;
    for (i = 0; i < FAKEOS_DM_DB_ROWS; ++i) {
        if (!RAM16(Row(i) + FAKEOS_DM_DB_USED)) continue;
        if (n++ == index) {
            Answer(regs, RowLocalId(Row(i)));
            return;
        }
    }
    SetError(kErrIndex);
    Answer(regs, 0);
}

/* The name is logged before the search, and FindRow lets a RAM database shadow a ROM one of the
   same name. */
static void DmFindDatabase(struct Regs* regs, const UInt8* params) {
    UInt32 name = Get32(params + 2);
    UInt32 row = name ? FindRow((const UInt8*)name) : 0;
    FakeOsLogString(name);
    if (!row) SetError(kErrCantFind);
    Answer(regs, row ? RowLocalId(row) : 0);
}

/* The name is at +2, the creator at +6, the type at +10 and the resDB byte at +14. The error goes
   in D0, and a null name answers kErrParam. */
static void DmCreateDatabase(struct Regs* regs, const UInt8* params) {
    UInt32 name = Get32(params + 2);
    UInt16 err = kErrParam;
    FakeOsLogString(name);
    if (name) CreateDatabase((const UInt8*)name, Get32(params + 6), Get32(params + 10), params[14], &err);
    Answer(regs, err);
}

static void DmDeleteDatabase(struct Regs* regs, const UInt8* params) { Answer(regs, DeleteDatabase(Get32(params + 2))); }

/* DmDatabaseInfo and DmSetDatabaseInfo: the name, then ten pointers to the row's fields from
 * offset 32 on (two 16-bit ones, eight 32-bit ones). */
static const UInt8 kInfoField[10] = {32, 34, 36, 40, 44, 48, 52, 56, 60, 64};

/* Copies all 32 name bytes, including any past the NUL, then fills each non-null field pointer,
   with 16-bit fields for the first two. The ID's parity is not compared, so an open reference
   works as well. */
static void DmDatabaseInfo(struct Regs* regs, const UInt8* params) {
    UInt32 row = RowOf(Get32(params + 2)), name = Get32(params + 6);
    UInt16 i;
    if (!row) {
        Answer(regs, kErrCantFind);
        return;
    }
    if (name) CopyBytes(name, row, 32);
    for (i = 0; i < 10; ++i) {
        UInt32 p = Get32(params + 10 + 4 * i);
        if (!p) continue;
        if (i < 2) {
            RAM16(p) = RAM16(row + kInfoField[i]);
        } else {
            RAM32(p) = RAM32(row + kInfoField[i]);
        }
    }
    Answer(regs, 0);
}

/* Logs the values it sets, 0 for a null pointer, as ten 32-bit numbers. */
static void DmSetDatabaseInfo(struct Regs* regs, const UInt8* params) {
    UInt32 row = RowOf(Get32(params + 2)), name = Get32(params + 6);
    UInt8 values[40];
    UInt16 i, j;
    /* Values are read and logged for every pointer even when the row is missing, so the log shows
       what the caller asked for on failure too. */
    for (i = 0; i < 10; ++i) {
        UInt32 p = Get32(params + 10 + 4 * i), value = 0;
        if (p) value = i < 2 ? RAM16(p) : RAM32(p);
        /* Each value is logged as 4 big-endian bytes, so a 16-bit attribute 0x0009 appears as 00
           00 00 09. */
        for (j = 0; j < 4; ++j) values[4 * i + j] = (UInt8)(value >> (24 - 8 * j));
        if (!p || !row) continue;
        if (i < 2) {
            RAM16(row + kInfoField[i]) = (UInt16)value;
        } else {
            RAM32(row + kInfoField[i]) = value;
        }
    }
    FakeOsLogBytes(FAKEOS_TAG_DATA, values, sizeof values);
    if (!row) {
        Answer(regs, kErrCantFind);
        return;
    }
    /* The new name is cut at 31 characters and always terminated. */
    if (name) {
        for (i = 0; i < 31 && RAM8(name + i); ++i) RAM8(row + i) = RAM8(name + i);
        RAM8(row + i) = 0;
    }
    Answer(regs, 0);
}

/* Needs the exact LocalID, and answers the even row address as the open reference. Each open adds
   to the count, and bit 15 of the attributes stays set while the count is nonzero. */
static void DmOpenDatabase(struct Regs* regs, const UInt8* params) {
    UInt32 row = RowOf(Get32(params + 2));
    if (!row || RowLocalId(row) != Get32(params + 2)) {
        SetError(kErrCantFind);
        Answer(regs, 0);
        return;
    }
    RAM16(row + FAKEOS_DM_DB_OPEN) = RAM16(row + FAKEOS_DM_DB_OPEN) + 1;
    RAM16(row + 32) |= 0x8000;
    Answer(regs, row);
}

/* Closing a database that is not open answers kErrParam; the last close clears bit 15 again. */
static void DmCloseDatabase(struct Regs* regs, const UInt8* params) {
    UInt32 row = RowOf(Get32(params));
    if (!row || !RAM16(row + FAKEOS_DM_DB_OPEN)) {
        Answer(regs, kErrParam);
        return;
    }
    RAM16(row + FAKEOS_DM_DB_OPEN) = RAM16(row + FAKEOS_DM_DB_OPEN) - 1;
    if (!RAM16(row + FAKEOS_DM_DB_OPEN)) RAM16(row + 32) &= 0x7FFF;
    Answer(regs, 0);
}

static void DmGetLastErr(struct Regs* regs, const UInt8* params) {
    (void)params;
    Answer(regs, RAM16(FAKEOS_DM_LAST_ERR));
}

/* Serves both the record and the resource count; a bad reference answers 0. */
static void DmNumEntries(struct Regs* regs, const UInt8* params) {
    UInt32 row = RowOf(Get32(params));
    Answer(regs, row ? NumEntries(row) : 0);
}

/* The entry of a call whose parameters start (DmOpenRef, UInt16 index); 0 for none. */
static UInt32 CalledEntry(const UInt8* params) {
    UInt32 row = RowOf(Get32(params));
    return row ? FindEntry(row, Get16(params + 4)) : 0;
}

/* The reference is at +0 and the index at +4, then the attribute, unique-ID and chunk pointers at
   +6, +10 and +14. The attribute byte widens to 16 bits. */
static void DmRecordInfo(struct Regs* regs, const UInt8* params) {
    UInt32 entry = CalledEntry(params);
    UInt32 attrP = Get32(params + 6), uniqueIdP = Get32(params + 10), chunkP = Get32(params + 14);
    if (!entry) {
        Answer(regs, kErrIndex);
        return;
    }
    if (attrP) RAM16(attrP) = RAM8(entry + 1);
    if (uniqueIdP) RAM32(uniqueIdP) = RAM32(entry + 4);
    if (chunkP) RAM32(chunkP) = RAM32(entry + 12);
    Answer(regs, 0);
}

/* Logs the attributes and unique ID it sets, as 16 and 32 bits (0 for a null pointer). */
static void DmSetRecordInfo(struct Regs* regs, const UInt8* params) {
    UInt32 entry;
    UInt32 attrP = Get32(params + 6), uniqueIdP = Get32(params + 10);
    UInt8 values[6] = {0, 0, 0, 0, 0, 0};
    /* The raw bytes behind the pointers are logged before the entry is checked, so a failing call
       is logged too. */
    if (attrP) {
        values[0] = RAM8(attrP);
        values[1] = RAM8(attrP + 1);
    }
    if (uniqueIdP) {
        UInt16 i;
        for (i = 0; i < 4; ++i) values[2 + i] = RAM8(uniqueIdP + i);
    }
    FakeOsLogBytes(FAKEOS_TAG_DATA, values, sizeof values);
    entry = CalledEntry(params);
    if (!entry) {
        Answer(regs, kErrIndex);
        return;
    }
    /* Only the low byte of the 16-bit attributes is kept, and the unique ID is cut to 24 bits, so
       0x12345678 is stored as 0x345678. */
    if (attrP) RAM8(entry + 1) = RAM8(attrP + 1);
    if (uniqueIdP) RAM32(entry + 4) = RAM32(uniqueIdP) & 0x00FFFFFFul;
    Answer(regs, 0);
}

/* Allocates the chunk first, then the pool slot, and frees the chunk again if the slot fails;
   ChunkFree ignores a null data address. Answers the handle, or 0 with the error left for
   DmGetLastErr. */
static void NewEntry(struct Regs* regs, UInt32 row, UInt16 index, UInt32 size, UInt32* entryOut) {
    UInt32 data, entry;
    *entryOut = 0;
    if (!row) {
        SetError(kErrParam);
        Answer(regs, 0);
        return;
    }
    data = ChunkAlloc(size);
    entry = data ? InsertEntry(row, index) : 0;
    if (!entry) {
        ChunkFree(data);
        SetError(kErrMemory);
        Answer(regs, 0);
        return;
    }
    RAM32(entry + 12) = ChunkLocalId(data);
    *entryOut = entry;
    Answer(regs, Handle(data));
}

/* The position comes from *atP, clamped to the count, so with 3 records *atP = 7 becomes 3; a null
   atP appends. Each record takes the next value of the seed at offset 68, cut to 24 bits, as its
   unique ID, and *atP is updated to the index actually used. */
static void DmNewRecord(struct Regs* regs, const UInt8* params) {
    UInt32 row = RowOf(Get32(params)), atP = Get32(params + 4), entry;
    UInt16 count = row ? NumEntries(row) : 0, at = atP ? RAM16(atP) : 0xFFFF;
    if (at > count) at = count;
    NewEntry(regs, row, at, Get32(params + 8), &entry);
    if (!entry) return;
    RAM32(row + 68) = RAM32(row + 68) + 1;
    RAM32(entry + 4) = RAM32(row + 68) & 0x00FFFFFFul;
    RAM8(entry + 1) = 0x40; /* dirty */
    if (atP) RAM16(atP) = at;
}

/* Always appends. The type is at +4, the id at +8 and the size at +10. */
static void DmNewResource(struct Regs* regs, const UInt8* params) {
    UInt32 row = RowOf(Get32(params)), entry;
    NewEntry(regs, row, row ? NumEntries(row) : 0, Get32(params + 10), &entry);
    if (!entry) return;
    RAM32(entry + 8) = Get32(params + 4);
    RAM16(entry + 2) = Get16(params + 8);
}

static void DmResourceInfo(struct Regs* regs, const UInt8* params) {
    UInt32 entry = CalledEntry(params);
    UInt32 typeP = Get32(params + 6), idP = Get32(params + 10), chunkP = Get32(params + 14);
    if (!entry) {
        Answer(regs, kErrIndex);
        return;
    }
    if (typeP) RAM32(typeP) = RAM32(entry + 8);
    if (idP) RAM16(idP) = RAM16(entry + 2);
    if (chunkP) RAM32(chunkP) = RAM32(entry + 12);
    Answer(regs, 0);
}

/* DmGet1Resource (type, id): the resource of an open resource database, the last such row
 * first (the fake's stand-in for the most recently opened one). */
static void DmGet1Resource(struct Regs* regs, const UInt8* params) {
    UInt32 type = Get32(params);
    UInt16 id = Get16(params + 4), i, n;
    for (i = FAKEOS_DM_DB_ROWS; i-- > 0;) {
        UInt32 row = Row(i);
        /* Only rows that are used, open, and have bit 0 of their attributes set (resource
           databases) are searched. */
        if (!RAM16(row + FAKEOS_DM_DB_USED) || !RAM16(row + FAKEOS_DM_DB_OPEN) || !(RAM16(row + 32) & 1)) continue;
        for (n = 0; n < NumEntries(row); ++n) {
            UInt32 entry = FindEntry(row, n);
            if (RAM32(entry + 8) == type && RAM16(entry + 2) == id) {
                /* For the boot's resource, the handle wraps its ROM data address. */
                Answer(regs, Handle(LocalIdData(RAM32(entry + 12))));
                return;
            }
        }
    }
    SetError(kErrCantFind);
    Answer(regs, 0);
}

/* A bare chunk that belongs to no database, with the 32-bit size taken from +4. */
static void DmNewHandle(struct Regs* regs, const UInt8* params) {
    UInt32 data = ChunkAlloc(Get32(params + 4));
    if (!data) SetError(kErrMemory);
    Answer(regs, Handle(data));
}

/* Logs the source data first, then writes only inside a RAM chunk, so ROM data fails. The check is
   bytes > size - offset, so the sum cannot wrap. With size 10 and offset 8, 2 bytes pass and 3
   fail. */
static void DmWrite(struct Regs* regs, const UInt8* params) {
    UInt32 p = Get32(params), offset = Get32(params + 4), src = Get32(params + 8), bytes = Get32(params + 12);
    FakeOsLogData(src, bytes);
    if (!IsRamChunk(p) || offset > ChunkSize(p) || bytes > ChunkSize(p) - offset) {
        Answer(regs, kErrWriteOutOfBounds);
        return;
    }
    CopyBytes(p + offset, src, bytes);
    Answer(regs, 0);
}

/* Unlocks and releases have nothing to undo here, so they simply succeed. */
static void Zero(struct Regs* regs, const UInt8* params) {
    (void)params;
    Answer(regs, 0);
}

/* Answers the handle's data address, or 0 for anything that is not a handle; locks are not
   counted. */
static void MemHandleLock(struct Regs* regs, const UInt8* params) { Answer(regs, HandleData(Get32(params))); }
static void MemHandleToLocalID(struct Regs* regs, const UInt8* params) {
    Answer(regs, ChunkLocalId(HandleData(Get32(params))));
}
static void MemLocalIDToLockedPtr(struct Regs* regs, const UInt8* params) { Answer(regs, LocalIdData(Get32(params))); }
static void MemPtrSize(struct Regs* regs, const UInt8* params) { Answer(regs, ChunkSize(Get32(params))); }

/* ------------------------------------------------------------------------------------------ */
/* ExgDBRead: the image through the caller's read procedure, 4,096 bytes a request */

struct Reader {
    /* The read procedure and its userData, passed again on every refill. */
    UInt32 proc, user;
    UInt32 have, taken; /* bytes in the buffer, bytes of it already taken */
    /* Set by a procedure error, or by an answer larger than the buffer. It also sets eof, so no
       further refill happens. */
    UInt16 err;
    UInt16 eof;
};

/* Asks for FAKEOS_DM_READ_SIZE bytes into the staging buffer, with the size cell right behind it,
   and takes whatever the procedure left in the cell. An error, an empty answer or an oversized
   answer ends the stream for good. */
static void Refill(struct Reader* r) {
    UInt8 params[12];
    UInt32 buffer = FAKEOS_DM_STAGING, sizeCell = FAKEOS_DM_STAGING + FAKEOS_DM_READ_SIZE, err;
    UInt16 i;
    RAM32(sizeCell) = FAKEOS_DM_READ_SIZE;
    for (i = 0; i < 4; ++i) {
        params[i] = (UInt8)(buffer >> (24 - 8 * i));
        params[4 + i] = (UInt8)(sizeCell >> (24 - 8 * i));
        params[8 + i] = (UInt8)(r->user >> (24 - 8 * i));
    }
    /* Counted before the call, so a failing call is counted too. */
    RAM32(FAKEOS_DM_READ_CALLS) = RAM32(FAKEOS_DM_READ_CALLS) + 1;
    err = FakeOsCallWithParams(r->proc, params, sizeof params) & 0xFFFF;
    r->taken = 0;
    r->have = RAM32(sizeCell);
    if (err) r->err = (UInt16)err;
    if (r->have > FAKEOS_DM_READ_SIZE) r->err = kErrCorrupt;
    if (err || r->have == 0 || r->err) {
        r->have = 0;
        r->eof = 1;
    }
}

/* Up to n bytes to `to` (0: dropped); returns how many came. */
static UInt32 Read(struct Reader* r, UInt32 to, UInt32 n) {
    /* A count short of n means the stream has ended. Example: with 4,096 bytes buffered and 4,000
       taken, a request for 78 copies 78 and leaves 18 for the next call. */
    UInt32 done = 0;
    while (done < n) {
        UInt32 step;
        if (r->taken == r->have) {
            if (r->eof) break;
            Refill(r);
            continue;
        }
        step = r->have - r->taken;
        if (step > n - done) step = n - done;
        if (to) CopyBytes(to + done, FAKEOS_DM_STAGING + r->taken, step);
        r->taken += step;
        done += step;
    }
    return done;
}

/* Does nothing when no database has the image's name. Otherwise the delete procedure must answer
   true, and a ROM match also requires it. It receives the name pointer, the image's version
   (header bytes 34-35), the card, the found database's LocalID and userData. */
static UInt16 DeleteExisting(struct Reader* r, UInt32 deleteProc, const UInt8* header, UInt16 cardNo) {
    UInt32 row = FindRow(header), id, proc = deleteProc;
    UInt8 params[16];
    UInt16 i;
    if (!row) return 0;
    id = RowLocalId(row);
    for (i = 0; i < 4; ++i) {
        params[i] = (UInt8)((UInt32)header >> (24 - 8 * i));
        params[8 + i] = (UInt8)(id >> (24 - 8 * i));
        params[12 + i] = (UInt8)(r->user >> (24 - 8 * i));
    }
    params[4] = header[34];
    params[5] = header[35];
    params[6] = (UInt8)(cardNo >> 8);
    params[7] = (UInt8)cardNo;
    if (!proc || !(FakeOsCallWithParams(proc, params, sizeof params) & 0xFF)) return kErrAlreadyExists;
    /* A RAM database still there was not deleted; a ROM one stays and the new one overrides it. */
    row = FindRow(header);
    if (row && RAM16(row + FAKEOS_DM_DB_USED) == kUsedRam) return kErrAlreadyExists;
    return 0;
}

/* Where entry i lies in the entry list. */
static const UInt8* EntryBytes(UInt32 entries, UInt16 resource, UInt16 i) {
    /* Image entries are 10 bytes for resources and 8 for records; 10 * i is built as 8 * i + 2 *
       i. */
    return (const UInt8*)(entries + (resource ? ((UInt32)i << 3) + ((UInt32)i << 1) : (UInt32)i << 3));
}

/* The data offset of block b: the app-info block, the sort-info block, then the entries (0: the
 * info block is absent). */
static UInt32 BlockOffset(const UInt8* header, UInt32 entries, UInt16 b) {
    /* Block 0 is the app-info block and block 1 the sort-info block, with their offsets at header
       bytes 52 and 56. A resource entry holds its offset at byte 6, after type and id; a record
       entry holds it at byte 0. */
    UInt16 resource = Get16(header + 32) & 1;
    if (b < 2) return Get32(header + 52 + 4 * b);
    return Get32(EntryBytes(entries, resource, (UInt16)(b - 2)) + (resource ? 6 : 0));
}

/* Reads the blocks in image order into chunks of the new database. */
static UInt16 ImportBlocks(struct Reader* r, UInt32 row, const UInt8* header, UInt32 entries) {
    /* position is the image byte the reader is at, starting right after the header and entry list
       (78 + 8 * n for records). Blocks must come in ascending offsets, and bytes between blocks
       are skipped. */
    UInt16 n = Get16(header + 76), resource = Get16(header + 32) & 1;
    UInt16 block, blocks = (UInt16)(n + 2);
    UInt32 position = 78 + (resource ? ((UInt32)n << 3) + ((UInt32)n << 1) : (UInt32)n << 3);
    for (block = 0; block < blocks; ++block) {
        UInt32 offset = BlockOffset(header, entries, block), next = 0, data, size, entry, capacity;
        UInt16 b, isRecord = !resource && block >= 2;
        /* A zero app-info or sort-info offset means that block is absent. */
        if (block < 2 && !offset) continue;
        /* A block's size is the distance to the next present block's offset. When no block
           follows, it runs to the end of the stream. */
        for (b = block + 1; b < blocks && !next; ++b) next = BlockOffset(header, entries, b);
        /* An offset behind the reader, or a next offset below this one, is corrupt; equal offsets
           give a size of 0. */
        if (offset < position || (next && next < offset)) return kErrCorrupt;
        if (Read(r, 0, offset - position) != offset - position) return kErrCorrupt;
        position = offset;
        if (next) {
            size = next - offset;
            /* A zero-length record gets no chunk and LocalID 0, while every other block, even an
               empty resource, gets a chunk. */
            data = size || !isRecord ? ChunkAlloc(size) : 0;
            if ((size || !isRecord) && !data) return kErrMemory;
            if (Read(r, data, size) != size) return kErrCorrupt;
        } else {
            /* The last block runs to the end of the image. */
            data = ChunkAllocRest(&capacity);
            if (!data) return kErrMemory;
            size = Read(r, data, capacity);
            /* If the data filled the whole rest of the heap and one more byte still comes, the
               image does not fit. */
            if (size == capacity && Read(r, 0, 1)) return kErrMemory;
            ChunkShrink(data, size);
            if (!size && isRecord) {
                ChunkFree(data);
                data = 0;
            }
        }
        /* A procedure error seen during this block takes precedence over the block's own result. */
        if (r->err) return r->err;
        position += size;
        if (block < 2) {
            RAM32(row + 52 + 4 * block) = ChunkLocalId(data);
            continue;
        }
        /* Entries are inserted at their image index, so they end up in image order. */
        entry = InsertEntry(row, (UInt16)(block - 2));
        if (!entry) {
            ChunkFree(data);
            return kErrMemory;
        }
        RAM32(entry + 12) = ChunkLocalId(data);
        if (resource) {
            const UInt8* e = EntryBytes(entries, 1, (UInt16)(block - 2));
            RAM32(entry + 8) = Get32(e);
            RAM16(entry + 2) = Get16(e + 4);
        } else {
            const UInt8* e = EntryBytes(entries, 0, (UInt16)(block - 2));
            /* Record entries keep the attribute byte at 4 and a 24-bit unique ID at bytes 5-7;
               resource entries keep the type at 0 and the id at 4. */
            RAM8(entry + 1) = e[4];
            RAM32(entry + 4) = (UInt32)e[5] << 16 | (UInt32)e[6] << 8 | e[7];
        }
    }
    return 0;
}

/* The order is: header, entry list, deletion of a same-named database, then a new row filled block
   by block. A failure after the row exists deletes it together with the chunks it already got. */
static void ExgDBRead(struct Regs* regs, const UInt8* params) {
    struct Reader r;
    /* The header is staged behind the read buffer and its 4-byte size cell, and the entry list 80
       bytes after that. */
    UInt32 header = FAKEOS_DM_STAGING + FAKEOS_DM_READ_SIZE + 4;
    UInt32 entries = header + 80;
    UInt32 dbIdP = Get32(params + 12), needResetP = Get32(params + 18), row = 0, listBytes;
    UInt16 cardNo = Get16(params + 16), n, err;
    r.proc = Get32(params);
    r.user = Get32(params + 8);
    r.have = r.taken = 0;
    r.err = 0;
    r.eof = 0;
    /* Reset here, so the count covers only this call. */
    RAM32(FAKEOS_DM_READ_CALLS) = 0;

    if (Read(&r, header, 78) != 78) {
        Answer(regs, r.err ? r.err : kErrCorrupt);
        return;
    }
    /* Byte 31 is forced to NUL so the name is a C string for FindRow and NewRow. */
    RAM8(header + 31) = 0;
    n = Get16((const UInt8*)header + 76);
    listBytes = (RAM16(header + 32) & 1) ? ((UInt32)n << 3) + ((UInt32)n << 1) : (UInt32)n << 3;
    /* Refused before the list is read when the pool cannot take all n entries. */
    if (n > FAKEOS_DM_ENTRY_ROWS - EntryCount()) {
        Answer(regs, kErrMemory);
        return;
    }
    if (Read(&r, entries, listBytes) != listBytes) {
        Answer(regs, r.err ? r.err : kErrCorrupt);
        return;
    }
    err = DeleteExisting(&r, Get32(params + 4), (const UInt8*)header, cardNo);
    if (!err) {
        row = NewRow((const UInt8*)header, kUsedRam);
        if (!row) err = kErrMemory;
    }
    if (!err) {
        /* The info IDs and bit 15 of the attributes are cleared because ImportBlocks sets the IDs
           itself and the new database is not open. */
        CopyBytes(row + 32, header + 32, 40); /* attributes to the unique-ID seed */
        RAM32(row + 52) = 0;
        RAM32(row + 56) = 0;
        RAM16(row + 32) &= 0x7FFF;
        err = ImportBlocks(&r, row, (const UInt8*)header, entries);
        if (err) DeleteRow(row);
    }
    if (!err) {
        if (dbIdP) RAM32(dbIdP) = RowLocalId(row);
        /* needReset comes from the test config, not from the image. */
        if (needResetP) RAM8(needResetP) = RAM16(FAKEOS_DM_CFG_NEED_RESET) ? 1 : 0;
    }
    Answer(regs, err);
}

/* ------------------------------------------------------------------------------------------ */
/* Dispatch */

struct DmTrap {
    UInt16 trap;
    /* How many parameter bytes are logged for the trap. */
    UInt16 paramBytes;
    DmHandler handler;
    UInt16 answer; /* how an injected failure answers */
};

/* The traps served while the data manager is on. The byte counts size the log entry, and the
   answer kind decides how an injected failure looks. */
static const struct DmTrap kDmTraps[] = {
    {0xA016, 4, MemPtrSize, kAnswerValue},
    {0xA020, 4, MemHandleToLocalID, kAnswerValue},
    {0xA021, 4, MemHandleLock, kAnswerHandle},
    {0xA022, 4, Zero, kAnswerErr},             /* MemHandleUnlock */
    {0xA035, 4, Zero, kAnswerErr},             /* MemPtrUnlock */
    {0xA036, 6, MemLocalIDToLockedPtr, kAnswerHandle},
    {0xA03A, 0, MemNumCards, kAnswerValue},
    {0xA041, 16, DmCreateDatabase, kAnswerErr},
    {0xA042, 6, DmDeleteDatabase, kAnswerErr},
    {0xA043, 2, DmNumDatabases, kAnswerValue},
    {0xA044, 4, DmGetDatabase, kAnswerHandle},
    {0xA045, 6, DmFindDatabase, kAnswerHandle},
    {0xA046, 50, DmDatabaseInfo, kAnswerErr},
    {0xA047, 50, DmSetDatabaseInfo, kAnswerErr},
    {0xA049, 8, DmOpenDatabase, kAnswerHandle},
    {0xA04A, 4, DmCloseDatabase, kAnswerErr},
    {0xA04E, 0, DmGetLastErr, kAnswerErr},
    {0xA04F, 4, DmNumEntries, kAnswerValue},   /* DmNumRecords */
    {0xA050, 18, DmRecordInfo, kAnswerErr},
    {0xA051, 14, DmSetRecordInfo, kAnswerErr},
    {0xA055, 12, DmNewRecord, kAnswerHandle},
    {0xA059, 8, DmNewHandle, kAnswerHandle},
    {0xA05E, 8, Zero, kAnswerErr},             /* DmReleaseRecord */
    {0xA060, 6, DmGet1Resource, kAnswerHandle},
    {0xA061, 4, Zero, kAnswerErr},             /* DmReleaseResource */
    {0xA067, 4, DmNumEntries, kAnswerValue},   /* DmNumResources */
    {0xA068, 18, DmResourceInfo, kAnswerErr},
    {0xA06C, 14, DmNewResource, kAnswerHandle},
    {0xA076, 16, DmWrite, kAnswerErr},
    {0xA342, 24, ExgDBRead, kAnswerErr},
};

/* The configured failure: true on the configured call of its trap. */
static int Injected(UInt16 trap) {
    /* Counts every call of the configured trap and fails only the call whose count equals FAIL_NTH
       (0 counts as 1). With NTH 3, calls 1 and 2 run, call 3 fails, and later calls run again.
       Only the boot resets the count. */
    UInt16 nth = RAM16(FAKEOS_DM_CFG_FAIL_NTH);
    if (RAM16(FAKEOS_DM_CFG_FAIL_TRAP) != trap) return 0;
    RAM16(FAKEOS_DM_FAIL_COUNT) = RAM16(FAKEOS_DM_FAIL_COUNT) + 1;
    return RAM16(FAKEOS_DM_FAIL_COUNT) == (nth ? nth : 1);
}

/* True when the data manager is on and serves the trap (logged like every trap). */
int FakeOsDataManagerDispatch(UInt16 trap, struct Regs* regs, const UInt8* params) {
    UInt16 i;
    /* Answering 0 makes the caller fall back to its plain answer for the trap. */
    if (!RAM16(FAKEOS_DM_CFG_ON)) return 0;
    for (i = 0; i < sizeof kDmTraps / sizeof kDmTraps[0]; ++i) {
        const struct DmTrap* row = &kDmTraps[i];
        if (row->trap != trap) continue;
        /* The call is logged before injection is decided, so injected failures appear in the log
           too. */
        FakeOsLogBytes(trap, params, row->paramBytes);
        if (Injected(trap)) {
            UInt16 err = RAM16(FAKEOS_DM_CFG_FAIL_ERR);
            /* An error-returning call answers the error in D0; the others answer 0 and leave it
               for DmGetLastErr. */
            if (row->answer == kAnswerErr) {
                Answer(regs, err);
            } else {
                SetError(err);
                Answer(regs, 0);
            }
            return 1;
        }
        row->handler(regs, params);
        return 1;
    }
    return 0;
}
