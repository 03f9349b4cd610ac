// Palm OS NetLib structures in emulated memory, read into host form and written back. Every
// access goes through the emulated memory's accessors, so an invalid address is handled like an
// access of the emulated program and debugger watchpoints see it.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "emulator/EmSubroutine.h"

inline constexpr uint16_t kNetSocketAddrINET = 2;

// The 16-bit value a length or count pointer points at; 0 for a null pointer.
uint16_t GuestWordAt(emuptr address);

// Whether [address, address + length) lies in the device's RAM: the host writes results there
// only then, whatever length the guest claims. A length of 0 always fits.
bool GuestRamHolds(emuptr address, uint64_t length);

// NetSocketAddrType: family word, then for INET the port word and the address long, both in
// network order; any other family 14 bytes of address data.
void ReadGuestSockAddr(emuptr address, sockaddr& host);
void WriteGuestSockAddr(emuptr address, const sockaddr& host);

// An INET socket address from numbers (port and IPv4 address in host order) and back.
sockaddr MakeInetSockAddr(uint32_t ipv4, uint16_t port);
uint32_t InetAddressOf(const sockaddr& host);
uint16_t InetPortOf(const sockaddr& host);

// A host copy of a NetIOParamType and what it points to. Each copy is empty when its guest
// pointer is 0.
struct HostIOParam {
    struct Vector {
        std::vector<uint8_t> buffer;
        uint16_t bufLen = 0;
        bool present = false;  // the guest's bufP is not 0
    };
    // addrLen bytes, at least 2: the first two hold the family in host order.
    std::vector<uint8_t> address;
    bool hasAddress = false;
    uint16_t addrLen = 0;
    std::vector<Vector> iov;
    uint16_t iovLen = 0;
    std::vector<uint8_t> accessRights;
    bool hasAccessRights = false;
    uint16_t accessRightsLen = 0;

    // Sum of the vector lengths.
    uint32_t TotalLength() const;
};

inline constexpr uint32_t kNetIOParamSize = 18;
inline constexpr uint32_t kNetIOVecSize = 6;

void ReadGuestIOParam(emuptr address, HostIOParam& host);
// Writes the lengths, the address, the access rights and the buffers back and releases the copies.
void WriteBackGuestIOParam(emuptr address, HostIOParam& host);

// A zero-terminated string parameter copied to the host; null for a guest address of 0.
class MarshalledString {
public:
    static constexpr size_t kMaxStringLength = 0xFFFF;

    MarshalledString(EmSubroutine& sub, const char* name);
    const char* Get() const { return fCopy ? fCopy->data() : nullptr; }
    emuptr GuestAddress() const { return fAddress; }

private:
    emuptr fAddress = 0;
    std::unique_ptr<std::vector<char>> fCopy;
};

// A pointer parameter with a separate length, copied to the host; null for a guest address of 0.
class MarshalledBuffer {
public:
    MarshalledBuffer(EmSubroutine& sub, const char* name, uint32_t length);
    const uint8_t* Get() const { return fCopy ? fCopy->data() : nullptr; }
    uint32_t Length() const { return fCopy ? uint32_t(fCopy->size()) : 0; }
    emuptr GuestAddress() const { return fAddress; }

private:
    emuptr fAddress = 0;
    std::unique_ptr<std::vector<uint8_t>> fCopy;
};

// A UInt16 out-parameter (errP and the like): written only when the caller passed an address.
class MarshalledOutParam {
public:
    MarshalledOutParam(EmSubroutine& sub, const char* name);
    void Write(uint16_t value) const;
    emuptr GuestAddress() const { return fAddress; }

private:
    emuptr fAddress = 0;
};

// The sum of the bufLen fields of a NetIOParamType's vector, read without copying any buffer.
uint32_t GuestIOVectorTotal(emuptr address);

// NetHostInfoBufType: the result buffer of a host look-up.
inline constexpr uint32_t kNetHostInfoBufSize = 568;
inline constexpr size_t kNetHostInfoMaxAddresses = 3;  // four pointer slots, the last one null
// Fills it: the name, at most one alias, address type INET with length 4 and the addresses
// (at most three), each list ended by a null pointer. Texts are cut to 255 characters.
void WriteGuestHostInfo(emuptr bufP, const char* name, const char* alias, const uint32_t* addresses,
                        size_t addressCount);

// NetServInfoBufType: the result buffer of a service look-up.
inline constexpr uint32_t kNetServInfoBufSize = 57;
inline constexpr size_t kNetServNameMax = 15;  // characters the name field holds
inline constexpr size_t kNetProtoNameMax = 3;
// Fills it with the service and protocol names (cut to their fields), no aliases and the port.
void WriteGuestServInfo(emuptr bufP, const char* servName, const char* protoName, uint16_t port);

// The socket linger value (onOff, then time, 16 bits each) and the proxy's integer form of it:
// time in the high half, onOff in the low half.
inline uint32_t LingerToInt(uint16_t onOff, uint16_t time) { return uint32_t(time) << 16 | onOff; }

// How a socket option's value travels: the same class both ways.
enum class NetOptionClass {
    local,    // non-blocking I/O and its companion at socket level: never sent
    linger,   // the linger value, as LingerToInt
    bytes,    // IP level: up to kNetOptionMaxBytes bytes as they are
    boolean,  // 1 or 0 in an integer
    integer,
};
inline constexpr uint16_t kNetSocketLevel = 0xFFFF;
inline constexpr uint16_t kNetSocketOptionLinger = 0x0080;
inline constexpr uint16_t kNetSocketOptionNonBlocking = 0x2001;
inline constexpr uint16_t kNetSocketOptionAsync = 0x2002;
inline constexpr uint32_t kNetOptionMaxBytes = 40;
NetOptionClass ClassOfOption(uint16_t level, uint16_t option);
