/* The fake Palm OS inside the fake-PACE ROM: its places in the ROM and in RAM, shared by the
 * ARM side (fake_pace.S), the 68k side (fake_os_start.S, fake_os.c) and the host tests (C++).
 * Plain preprocessor constants: every compiler reads them.
 *
 * The 68k side: a boot that fills the tables below, an event loop calling EvtGetEvent (the
 * prepare marker 0xA11D) for ever, a bump allocator behind MemPtrNew/MemPtrFree, the database
 * calls over a table of databases whose bytes are kept as complete database images ("blobs"),
 * ExgDBRead pulling an image through the caller's read procedure and ExgDBWrite pushing one
 * through the write procedure. PACE's system-call callout (fake_pace.S) hands every 68k system
 * call to the 68k dispatcher at FAKEOS_DISPATCH with the trap word in D1, running it as a
 * nested PACE entry; a trap the OS does not know answers D0 = the trap word.
 *
 * The ARM side: Palm OS 5's system-call tables behind R9 (R9 - 4, - 8 and - 12) with the
 * feature calls FtrGet (0x8424) and FtrSet (0x843C) over a small feature table,
 * SysSetAutoOffTime (0x88C8), SysSleep (0x88D8) and the UI start-up (0xC55C). The boot calls
 * SysSetAutoOffTime(300), SysSleep when a test asks for it, and the UI start-up, each the way
 * Palm OS 5 calls its system calls, before the 68k OS runs.
 *
 * The boot starts the fake OS when the PACE state block's PC is 0 (a state block the tests did
 * not write) or lies in the OS's code (a reset of a running OS, which keeps its databases);
 * otherwise it runs the 68k program the block describes.
 *
 * Injected errors: a test writes a non-zero Palm OS error code into FAKEOS_ERRORS (one 16-bit
 * big-endian word per trap index) or the ARM feature error words; the call then fails at once
 * with it: calls answering an error return it, calls answering a pointer or LocalID return 0.
 * With a LocalID in FAKEOS_ERROR_DB, the calls about one database (DmDatabaseInfo,
 * DmDeleteDatabase, ExgDBWrite, SysUIAppSwitch) fail only for that database.
 * The boot keeps them, so they may be written before the device first runs. */
#ifndef FAKE_OS_H
#define FAKE_OS_H

#define FAKEOS_ROM_BASE 0x10000000
#define FAKEOS_RAM_BASE 0x20000000
#define FAKEOS_RAM_SIZE 0x800000 /* the smallest board: the OS writes nothing beyond */

/* The ROM image: ARM code below, the 68k OS from FAKEOS_CODE. */
#define FAKEOS_ROM_SIZE 0x18000
#define FAKEOS_CODE_OFFSET 0x10100
#define FAKEOS_CODE (FAKEOS_ROM_BASE + FAKEOS_CODE_OFFSET)
#define FAKEOS_BOOT (FAKEOS_CODE + 0)     /* bra.w to the boot */
#define FAKEOS_DISPATCH (FAKEOS_CODE + 4) /* bra.w to the system-call dispatcher */

/* The PACE state block the ARM boot hands to PACE's entry. */
#define FAKEOS_STATE_BLOCK (FAKEOS_RAM_BASE + 0x1000)

/* 68k OS globals (68k data: big-endian). */
#define FAKEOS_GLOBALS (FAKEOS_RAM_BASE + 0x40000)
#define FAKEOS_STACK_TOP FAKEOS_GLOBALS               /* the OS's 68k stack grows down from here */
#define FAKEOS_BOOTED (FAKEOS_GLOBALS + 0x00)         /* 32-bit: 1 once the first boot is done */
#define FAKEOS_EVENTS (FAKEOS_GLOBALS + 0x04)         /* 32-bit: EvtGetEvent calls */
#define FAKEOS_HEAP_TOP (FAKEOS_GLOBALS + 0x08)       /* 32-bit: the allocator's next byte */
#define FAKEOS_LIVE_BLOCKS (FAKEOS_GLOBALS + 0x0C)    /* 32-bit: blocks allocated and not freed */
#define FAKEOS_BLOB_TOP (FAKEOS_GLOBALS + 0x10)       /* 32-bit: the next free byte of blob space */
#define FAKEOS_NEXT_LOCAL_ID (FAKEOS_GLOBALS + 0x14)  /* 32-bit: LocalID of the next RAM database */
#define FAKEOS_DB_COUNT (FAKEOS_GLOBALS + 0x18)       /* 16-bit: rows in use, the first ones */
#define FAKEOS_CFG_BUSY (FAKEOS_GLOBALS + 0x1A)       /* 16-bit, set by tests: the event loop spins
                                                       * without calling EvtGetEvent */
#define FAKEOS_READ_CALLS (FAKEOS_GLOBALS + 0x1C)     /* 32-bit: read procedure calls, all ExgDBReads */
#define FAKEOS_WRITE_CALLS (FAKEOS_GLOBALS + 0x20)    /* 32-bit: write procedure calls, all ExgDBWrites */
#define FAKEOS_LAUNCH_ID (FAKEOS_GLOBALS + 0x24)      /* 32-bit: SysUIAppSwitch's dbID */
#define FAKEOS_LAUNCH_CMD (FAKEOS_GLOBALS + 0x28)     /* 16-bit: and its launch command */
#define FAKEOS_EVENT (FAKEOS_GLOBALS + 0x30)          /* the event loop's event record */
#define FAKEOS_ERROR_DB (FAKEOS_GLOBALS + 0x2C)       /* 32-bit, set by tests: see below */
#define FAKEOS_ERRORS (FAKEOS_GLOBALS + 0x40)         /* 16-bit per trap index below */

/* The system calls that take an injected error, by their index into FAKEOS_ERRORS. */
#define FAKEOS_MEM_PTR_NEW 0
#define FAKEOS_MEM_PTR_FREE 1
#define FAKEOS_DM_GET_DATABASE 2
#define FAKEOS_DM_FIND_DATABASE 3
#define FAKEOS_DM_DATABASE_INFO 4
#define FAKEOS_DM_DELETE_DATABASE 5
#define FAKEOS_EXG_DB_READ 6
#define FAKEOS_EXG_DB_WRITE 7
#define FAKEOS_SYS_UI_APP_SWITCH 8
#define FAKEOS_SYS_GET_OS_VERSION_STRING 9
#define FAKEOS_ERROR_COUNT 10

/* Database rows: name[32] (zero-terminated), attributes and version (16-bit), type, creator,
 * LocalID, blob address and blob size (32-bit), open flag (16-bit: the database is open, so it
 * cannot be deleted). A ROM database's LocalID has bit 31 clear, a RAM database's set. */
#define FAKEOS_DBS (FAKEOS_GLOBALS + 0x100)
#define FAKEOS_DB_SIZE 64
#define FAKEOS_DB_ROWS 16
#define FAKEOS_DB_ATTRIBUTES 32
#define FAKEOS_DB_VERSION 34
#define FAKEOS_DB_TYPE 36
#define FAKEOS_DB_CREATOR 40
#define FAKEOS_DB_LOCAL_ID 44
#define FAKEOS_DB_BLOB 48
#define FAKEOS_DB_BLOB_SIZE 52
#define FAKEOS_DB_OPEN 56

/* MemPtrNew's heap: a bump allocator that starts again from the bottom once every block it
 * gave out has been freed. */
#define FAKEOS_HEAP (FAKEOS_RAM_BASE + 0x80000)
#define FAKEOS_HEAP_END (FAKEOS_RAM_BASE + 0xC0000)

/* Blob space: the images of the databases, never reused. */
#define FAKEOS_BLOBS (FAKEOS_RAM_BASE + 0x200000)
#define FAKEOS_BLOBS_END (FAKEOS_RAM_BASE + 0x300000)

/* ExgDBRead asks its read procedure for this many bytes at a time, ExgDBWrite hands its write
 * procedure at most this many. */
#define FAKEOS_READ_CHUNK 0x400
#define FAKEOS_WRITE_CHUNK 0x300

/* The boot's databases, in list order. */
#define FAKEOS_INITIAL_DBS 5

/* ARM OS globals: R9 points here; the system-call tables' addresses lie below it. */
#define FAKEOS_ARM_GLOBALS (FAKEOS_RAM_BASE + 0x30000)
#define FAKEOS_FTR_GET_ERROR (FAKEOS_ARM_GLOBALS + 0x00) /* 32-bit, set by tests: FtrGet fails with it */
#define FAKEOS_FTR_SET_ERROR (FAKEOS_ARM_GLOBALS + 0x04) /* 32-bit, set by tests: FtrSet fails with it */
#define FAKEOS_UI_STARTED (FAKEOS_ARM_GLOBALS + 0x08)    /* 32-bit: the UI start-up ran */
#define FAKEOS_AUTO_OFF (FAKEOS_ARM_GLOBALS + 0x0C)      /* 32-bit: SysSetAutoOffTime's seconds */
#define FAKEOS_FEATURES (FAKEOS_ARM_GLOBALS + 0x10)      /* rows of creator, number, value (32-bit) */
#define FAKEOS_FEATURE_ROWS 8
#define FAKEOS_SLEEPS (FAKEOS_ARM_GLOBALS + 0x70)        /* 32-bit: SysSleep calls that ran */
#define FAKEOS_CFG_SLEEP (FAKEOS_ARM_GLOBALS + 0x74)     /* 32-bit, set by tests: the boot calls SysSleep */
#define FAKEOS_BOOT_AUTO_OFF 300                         /* the boot's SysSetAutoOffTime */
#define FAKEOS_OS_VERSION 0x05003000                     /* feature 'psys' 1, set by the boot */

#endif
