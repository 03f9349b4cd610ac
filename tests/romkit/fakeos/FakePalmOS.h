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
#define FAKEOS_CFG_CLIPBOARD (FAKEOS_CONFIG + 0x10u) /* 16-bit length, then the clipboard's text */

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

#endif
