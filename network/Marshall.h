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
