/* A Palm OS program's use of NetLib: open the library, open a stream socket, connect to the
 * configured peer, send the configured message, receive the answer, close both. Each call's
 * result and error go to the result rows (NetClient.h). Freestanding 68000 code. */
#include "NetClient.h"

typedef unsigned char UInt8;
typedef unsigned short UInt16;
typedef short Int16;
typedef unsigned long UInt32;

#define RAM8(a) (*(volatile UInt8*)(a))
#define RAM16(a) (*(volatile UInt16*)(a))
#define RAM32(a) (*(volatile UInt32*)(a))

#define NET_REF_NUM 0 /* "Net.lib" in the fake OS's library table */

UInt32 NetCall(UInt32 trapWord, const void* params, UInt32 length);

/* Parameters laid out as a caller pushes them: bytes in the high half of a word. */
struct Params {
    UInt8 bytes[40];
    UInt32 length;
};

static void Word(struct Params* p, UInt16 value) {
    p->bytes[p->length] = (UInt8)(value >> 8);
    p->bytes[p->length + 1] = (UInt8)value;
    p->length += 2;
}

static void Long(struct Params* p, UInt32 value) {
    Word(p, (UInt16)(value >> 16));
    Word(p, (UInt16)value);
}

static void Byte(struct Params* p, UInt8 value) { Word(p, (UInt16)(value << 8)); }

static void Start(struct Params* p) {
    p->length = 0;
    Word(p, NET_REF_NUM);
}

static UInt16 Call(UInt16 trapWord, struct Params* p) { return (UInt16)NetCall(trapWord, p->bytes, p->length); }

static void Report(UInt32 row, UInt16 result, UInt16 err) {
    RAM16(NETCLIENT_ROWS + 4 * row) = result;
    RAM16(NETCLIENT_ROWS + 4 * row + 2) = err;
}

void NetClientMain(void) {
    struct Params p;
    volatile UInt16 err;
    UInt16 result;
    Int16 socket;
    UInt8 address[8];
    UInt32 timeout = RAM32(NETCLIENT_CFG_TIMEOUT);
    UInt32 i;

    RAM32(NETCLIENT_DONE) = 0;
    for (i = 0; i < NETCLIENT_CALLS; ++i) Report(i, 0xEEEE, 0xEEEE);

    err = 0xEEEE;
    Start(&p);
    Long(&p, (UInt32)&err);
    result = Call(0xA801, &p); /* NetLibOpen(refNum, &netIFErr) */
    Report(NETCLIENT_OPEN, result, err);

    err = 0xEEEE;
    Start(&p);
    Byte(&p, 2); /* netSocketAddrINET */
    Byte(&p, 1); /* netSocketTypeStream */
    Word(&p, 0);
    Long(&p, timeout);
    Long(&p, (UInt32)&err);
    socket = (Int16)Call(0xA807, &p);
    Report(NETCLIENT_SOCKET, (UInt16)socket, err);

    address[0] = 0;
    address[1] = 2;
    address[2] = RAM8(NETCLIENT_CFG_PORT);
    address[3] = RAM8(NETCLIENT_CFG_PORT + 1);
    for (i = 0; i < 4; ++i) address[4 + i] = RAM8(NETCLIENT_CFG_ADDRESS + i);
    err = 0xEEEE;
    Start(&p);
    Word(&p, (UInt16)socket);
    Long(&p, (UInt32)address);
    Word(&p, 8);
    Long(&p, timeout);
    Long(&p, (UInt32)&err);
    result = Call(0xA80C, &p);
    Report(NETCLIENT_CONNECT, result, err);

    err = 0xEEEE;
    Start(&p);
    Word(&p, (UInt16)socket);
    Long(&p, NETCLIENT_CFG_MESSAGE);
    Word(&p, RAM16(NETCLIENT_CFG_LENGTH));
    Word(&p, 0);
    Long(&p, 0);
    Word(&p, 0);
    Long(&p, timeout);
    Long(&p, (UInt32)&err);
    result = Call(0xA811, &p);
    Report(NETCLIENT_SEND, result, err);

    err = 0xEEEE;
    Start(&p);
    Word(&p, (UInt16)socket);
    Long(&p, NETCLIENT_RECEIVED);
    Word(&p, 64);
    Word(&p, 0);
    Long(&p, 0);
    Long(&p, 0);
    Long(&p, timeout);
    Long(&p, (UInt32)&err);
    result = Call(0xA813, &p);
    Report(NETCLIENT_RECEIVE, result, err);

    err = 0xEEEE;
    Start(&p);
    Word(&p, (UInt16)socket);
    Long(&p, timeout);
    Long(&p, (UInt32)&err);
    result = Call(0xA808, &p);
    Report(NETCLIENT_CLOSE_SOCKET, result, err);

    Start(&p);
    Word(&p, 0);
    result = Call(0xA802, &p);
    Report(NETCLIENT_CLOSE, result, 0);

    RAM32(NETCLIENT_DONE) = 1;
}
