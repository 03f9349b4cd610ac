/* The fake Palm OS's fixed RAM layout and its test traps, shared by the OS (68000 C) and the
 * host tests (C++). Plain C: both compilers read it. */
#ifndef FAKE_PALM_OS_H
#define FAKE_PALM_OS_H

/* Palm OS low-memory globals the fake OS fills at boot. */
#define FAKEOS_LOW_MEMMGR_PTR 0x106u  /* memory manager globals; +40 its busy word */
#define FAKEOS_LOW_DLK_PTR 0x122u     /* Desktop Link globals; +2932 its server state */
#define FAKEOS_LOW_TRAP_COUNT 0x13Eu  /* 16-bit count of trap-table entries */
#define FAKEOS_LOW_LIB_TABLE 0x140u   /* shared-library table, 32-bit pointer */
#define FAKEOS_LOW_LIB_COUNT 0x144u   /* its 16-bit entry count */
#define FAKEOS_LOW_EVT_PTR 0x170u     /* event manager globals */
#define FAKEOS_LOW_TIME_PTR 0x178u    /* time manager globals */

/* What those globals point at. */
#define FAKEOS_MEMMGR 0x1000u
#define FAKEOS_MEMMGR_BUSY (FAKEOS_MEMMGR + 40u)
#define FAKEOS_EVT 0x1080u
#define FAKEOS_EVT_WAITING (FAKEOS_EVT + 37u) /* byte: set while the event loop waits (OS 2 and later) */
#define FAKEOS_TIME 0x10C0u
#define FAKEOS_LIB_TABLE 0x1100u       /* up to 8 rows of 16 bytes */
#define FAKEOS_LIB_DISPATCH 0x1200u    /* one 0x40-byte dispatch table a library */
#define FAKEOS_LIB_COUNT 4u            /* refNum 0 "Net.lib", 1 "Sony Sound Library", 2 "Other.lib", 3 none */
#define FAKEOS_DLK 0x2000u
#define FAKEOS_DLK_SERVER_STATE (FAKEOS_DLK + 2932u)
#define FAKEOS_TRAP_COUNT 0x0400u

/* Written by the tests before the OS boots (zero: the default); kept by the boot. */
#define FAKEOS_CONFIG 0x4000u
#define FAKEOS_CFG_ROM_VERSION (FAKEOS_CONFIG + 0u) /* 32-bit; default 0x04003000 */
#define FAKEOS_CFG_LOG_IDLE (FAKEOS_CONFIG + 4u)    /* 16-bit: also log the event loop's traps */
#define FAKEOS_CFG_NO_WAIT (FAKEOS_CONFIG + 6u)     /* 16-bit: the event loop never marks its waits */
#define FAKEOS_CFG_PREFS (FAKEOS_CONFIG + 0xAu)     /* 16-bit: FAKEOS_PREFS_* of the preference database */
#define FAKEOS_CFG_CLIPBOARD (FAKEOS_CONFIG + 0x10u) /* 16-bit length, then the clipboard's text */
#define FAKEOS_PREFS_NO_DATABASE 1u /* it does not open */
#define FAKEOS_PREFS_NO_RESOURCE 2u /* DmGetResource finds nothing in it */

/* State the OS keeps for the tests. */
#define FAKEOS_STATE 0x4100u
#define FAKEOS_BOOTED (FAKEOS_STATE + 0u)      /* 32-bit: 1 once the ready line went out */
#define FAKEOS_LOOPS (FAKEOS_STATE + 4u)       /* 32-bit: event loop iterations */
#define FAKEOS_FEATURES (FAKEOS_STATE + 0x10u) /* 16 rows of creator, number, value: FtrSet */
#define FAKEOS_FEATURE_ROWS 16u
#define FAKEOS_TRAMPOLINE (FAKEOS_STATE + 0xE0u) /* 6 bytes: the OS's own trap calls go through it */

/* The log ring: every trap the OS serves appends its entries here. Header: the byte offset of
 * the next entry from FAKEOS_LOG_DATA and the number of times the ring wrapped. An entry is a
 * 16-bit tag, a 16-bit length and that many bytes, padded to an even length. A tag of 0 ends the
 * entries before a wrap. */
#define FAKEOS_LOG 0x20000u
#define FAKEOS_LOG_HEAD (FAKEOS_LOG + 0u)
#define FAKEOS_LOG_WRAPS (FAKEOS_LOG + 4u)
#define FAKEOS_LOG_DATA (FAKEOS_LOG + 16u)
#define FAKEOS_LOG_SIZE 0xFFF0u

/* A handle of the fake OS: the marker in the top byte, the data's RAM address below. */
#define FAKEOS_HANDLE(address) (0x48000000u | (address))

/* Entry tags other than trap words (which all lie at 0xA000 and above). */
#define FAKEOS_TAG_DATA 0x0001u   /* bytes a trap read through a pointer parameter */
#define FAKEOS_TAG_RESULT 0x0002u /* a 32-bit D0 the OS got back from a call it made */

/* The code's entry points: one bra.w each from the start of the code. */
#define FAKEOS_ENTRY_RESET 0u
#define FAKEOS_ENTRY_MEMMGR 4u  /* loops D1 + 1 times, clears the memory manager's busy word, idles */
#define FAKEOS_ENTRY_IDLE 8u    /* waits forever */
#define FAKEOS_ENTRY_COPY 12u   /* the OS added a clipboard item (0xA370), then idles */
#define FAKEOS_ENTRY_PASTE 16u  /* ClipboardGetItem(text, length), then idles */

/* Test traps, outside the trap words Palm OS uses. */
#define FAKEOS_TRAP_ECHO 0xA7F0u     /* (UInt32 value): D0 = value, A0 = ~value */
#define FAKEOS_TRAP_RUNAWAY 0xA7F1u  /* never returns */
#define FAKEOS_TRAP_CALLBACK 0xA7F2u /* (UInt32 proc, UInt32 arg): D0 = proc(UInt16 0x1234, arg) through JSR */
#define FAKEOS_TRAP_CLOBBER 0xA7F3u  /* fills D0-D7/A0-A6, calls FAKEOS_TRAP_INNER, restores them */
#define FAKEOS_TRAP_INNER 0xA7F4u    /* does nothing */

/* What the OS answers for a trap without its own answer: D0 and A0 carry the trap word. */
#define FAKEOS_D0_OF(trap) (0xD0000000u | (trap))
#define FAKEOS_A0_OF(trap) (0xA0000000u | (trap))

/* The data manager (datamgr.c): a table of databases with their records and resources in a
 * small chunk heap, the calls that install, list and export databases, and ExgDBRead, which
 * pulls an image through the caller's read procedure in 4,096-byte requests. Off unless the
 * tests set FAKEOS_DM_CFG_ON before the boot; off, those traps keep their plain answers. The
 * boot puts one ROM database in the table ("System", a resource database, even LocalID). */
#define FAKEOS_DM 0x4400u
#define FAKEOS_DM_CFG_ON (FAKEOS_DM + 0u)         /* 16-bit */
#define FAKEOS_DM_CFG_FAIL_TRAP (FAKEOS_DM + 2u)  /* 16-bit: the call that fails once */
#define FAKEOS_DM_CFG_FAIL_NTH (FAKEOS_DM + 4u)   /* 16-bit: which call of it fails (0 or 1: the first) */
#define FAKEOS_DM_CFG_FAIL_ERR (FAKEOS_DM + 6u)   /* 16-bit: its error; a handle call answers 0 and
                                                   * leaves it for DmGetLastErr */
#define FAKEOS_DM_CFG_NEED_RESET (FAKEOS_DM + 8u) /* 16-bit: ExgDBRead asks for a reset */
#define FAKEOS_DM_HEAP_TOP (FAKEOS_DM + 0x20u)    /* 32-bit: the first free heap byte */
#define FAKEOS_DM_LAST_ERR (FAKEOS_DM + 0x24u)    /* 16-bit */
#define FAKEOS_DM_FAIL_COUNT (FAKEOS_DM + 0x26u)  /* 16-bit: calls of the failing trap so far */
#define FAKEOS_DM_ENTRY_COUNT (FAKEOS_DM + 0x28u) /* 16-bit: entries in use, the pool's first ones */
#define FAKEOS_DM_READ_CALLS (FAKEOS_DM + 0x2Cu)  /* 32-bit: read procedure calls of the last ExgDBRead */

/* Database rows: name[32], attributes, version (16-bit), creation, modification and backup
 * dates, modification number, app-info and sort-info LocalIDs, type, creator, unique-ID seed
 * (32-bit), then a 16-bit in-use flag (1 RAM, 2 ROM) and a 16-bit open count. A RAM database's
 * LocalID is its row address + 1; a ROM database's is its row address. */
#define FAKEOS_DM_DBS 0x4800u
#define FAKEOS_DM_DB_SIZE 128u
#define FAKEOS_DM_DB_ROWS 16u
#define FAKEOS_DM_DB_USED 72u
#define FAKEOS_DM_DB_OPEN 74u

/* Entries in database order: database row + 1 (8-bit, 0 free), attributes (8-bit), resource id
 * (16-bit), unique ID, resource type, chunk LocalID (32-bit each). */
#define FAKEOS_DM_ENTRIES 0x5000u
#define FAKEOS_DM_ENTRY_SIZE 16u
#define FAKEOS_DM_ENTRY_ROWS 256u

/* Chunks: a 32-bit size (bit 31: free) before the data. A RAM chunk's LocalID is its data
 * address + 1, its handle FAKEOS_HANDLE(data address). */
#define FAKEOS_DM_HEAP 0x6000u
#define FAKEOS_DM_HEAP_END 0x20000u

/* ExgDBRead's buffers: the read procedure's buffer, its size cell and the entry list. */
#define FAKEOS_DM_STAGING 0x30000u
#define FAKEOS_DM_READ_SIZE 4096u

#endif
