/* The NetLib client program the network tests run on the fake Palm OS: where it lies, what the
 * test configures and what it reports. Plain C: the 68000 program and the C++ tests read it. */
#ifndef NET_CLIENT_H
#define NET_CLIENT_H

#define NETCLIENT_ORIGIN 0x38000u /* the code, in dynamic RAM above the fake OS's log ring */
#define NETCLIENT_STACK 0x3E000u  /* the program's stack top */

/* Written by the test before the program starts. */
#define NETCLIENT_CONFIG 0x3E000u
#define NETCLIENT_CFG_ADDRESS (NETCLIENT_CONFIG + 0u) /* 32-bit IPv4 address of the peer */
#define NETCLIENT_CFG_PORT (NETCLIENT_CONFIG + 4u)    /* 16-bit port */
#define NETCLIENT_CFG_LENGTH (NETCLIENT_CONFIG + 6u)  /* 16-bit length of the message */
#define NETCLIENT_CFG_TIMEOUT (NETCLIENT_CONFIG + 8u) /* 32-bit time-out of each call, in ticks */
#define NETCLIENT_CFG_MESSAGE (NETCLIENT_CONFIG + 16u) /* the message, at most 64 bytes */

/* Written by the program: one row per call, then the bytes it received. */
#define NETCLIENT_RESULTS 0x3F000u
#define NETCLIENT_DONE (NETCLIENT_RESULTS + 0u) /* 32-bit: 1 once every call returned */
#define NETCLIENT_ROWS (NETCLIENT_RESULTS + 16u) /* per call: 16-bit result, 16-bit *errP */
#define NETCLIENT_RECEIVED (NETCLIENT_RESULTS + 0x100u) /* at most 64 bytes */

/* The calls, in the order the program makes them. */
#define NETCLIENT_OPEN 0u        /* NetLibOpen: result Err, *netIFErrP */
#define NETCLIENT_SOCKET 1u      /* NetLibSocketOpen(INET, stream) */
#define NETCLIENT_CONNECT 2u     /* NetLibSocketConnect to the configured peer */
#define NETCLIENT_SEND 3u        /* NetLibSend of the message */
#define NETCLIENT_RECEIVE 4u     /* NetLibReceive of at most 64 bytes */
#define NETCLIENT_CLOSE_SOCKET 5u /* NetLibSocketClose */
#define NETCLIENT_CLOSE 6u       /* NetLibClose: result Err, no *errP */
#define NETCLIENT_CALLS 7u

#endif
