/* What the fake Palm OS's C files share: Palm OS integer names, the register block the trap
 * dispatcher hands its handlers, RAM access at fixed addresses, big-endian parameter reads, and
 * the log calls of fakeos.c. Not read by the host tests. */
#ifndef FAKE_OS_INTERNAL_H
#define FAKE_OS_INTERNAL_H

#include "FakePalmOS.h"

typedef unsigned char UInt8;
typedef unsigned short UInt16;
typedef unsigned long UInt32;

/* D0-D7 and A0-A6 as the trap entry saved them; handlers change them to answer. */
struct Regs {
    UInt32 d[8];
    UInt32 a[7];
};

#define RAM8(a) (*(volatile UInt8*)(a))
#define RAM16(a) (*(volatile UInt16*)(a))
#define RAM32(a) (*(volatile UInt32*)(a))

static inline UInt16 Get16(const UInt8* p) { return (UInt16)(p[0] << 8 | p[1]); }
static inline UInt32 Get32(const UInt8* p) {
    return (UInt32)p[0] << 24 | (UInt32)p[1] << 16 | (UInt32)p[2] << 8 | p[3];
}

/* The log ring (fakeos.c). */
void FakeOsLogBytes(UInt16 tag, const UInt8* bytes, UInt16 length);
void FakeOsLogData(UInt32 address, UInt32 length);  /* up to 512 bytes; nothing for a null pointer */
void FakeOsLogString(UInt32 address);               /* with its NUL; nothing for a null pointer */

/* The data manager (datamgr.c). */
void FakeOsDataManagerBoot(void);
int FakeOsDataManagerDispatch(UInt16 trap, struct Regs* regs, const UInt8* params);

#endif
