/*
 * Copies socket structures between guest memory and host-side forms, in both directions: socket
 * addresses, I/O parameter blocks with their buffer vectors, host and service records, and guest
 * pointer parameters of an EmSubroutine. Reads and writes go through EmMem word and long
 * accessors, which hand guest values over as plain integers. Byte-order conversion happens only
 * where the host form keeps network order. ReadGuestIOParam copies a block into a HostIOParam, and
 * WriteBackGuestIOParam writes it back and clears it, so the two are meant to be called as a pair
 * around the host call.
 */
#include "network/Marshall.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "emulator/hardware/EmMemory.h"

// A null guest pointer reads as 0 instead of touching address 0.
uint16_t GuestWordAt(emuptr address) { return address != 0 ? uint16_t(EmMemReadWord(address)) : 0; }

bool GuestRamHolds(emuptr address, uint64_t length) {
    if (length == 0) return true;
    // Pages are 64 KiB. For example, address 0xFFFF with length 2 spans pages 0 and 1, and both
    // must be RAM. A range ending past 0xFFFFFFFF is refused before any page is looked up.
    const uint64_t last = uint64_t(address) + length - 1;
    if (last > 0xFFFFFFFFu) return false;
    // RAM banks are the ones with meta memory; register, ROM and unclaimed pages have none.
    for (uint64_t page = address >> 16; page <= last >> 16; ++page) {
        const EmMemoryBank* bank = gEmMemBanks[page];
        if (bank == nullptr || bank->xlatemetaaddr == nullptr) return false;
    }
    return true;
}

void ReadGuestSockAddr(emuptr address, sockaddr& host) {
    std::memset(&host, 0, sizeof host);
    uint16_t family = uint16_t(EmMemReadWord(address));
    // The family keeps the guest's numbering, not the host's; MakeInetSockAddr and
    // WriteGuestSockAddr use the same convention.
    host.sa_family = family;
    if (family == kNetSocketAddrINET || family == 0) {
        // INET keeps both in network order: the big-endian word is the port. An unspecified
        // family takes the values as they are.
        uint16_t port = uint16_t(EmMemReadWord(address + 2));
        uint32_t ipv4 = EmMemReadLong(address + 4);
        if (family == kNetSocketAddrINET) {
            port = htons(port);
            ipv4 = htonl(ipv4);
        }
        std::memcpy(host.sa_data, &port, 2);
        std::memcpy(host.sa_data + 2, &ipv4, 4);
    } else {
        // Other families are copied raw from guest memory, filling all of sa_data.
        EmMemReadBlock(host.sa_data, address + 2, sizeof host.sa_data);
    }
}

void WriteGuestSockAddr(emuptr address, const sockaddr& host) {
    uint16_t port;
    uint32_t ipv4;
    std::memcpy(&port, host.sa_data, 2);
    std::memcpy(&ipv4, host.sa_data + 2, 4);
    // This mirrors ReadGuestSockAddr: INET values go back from network order to guest values,
    // family 0 goes back unchanged, and other families go back as raw bytes.
    if (host.sa_family == kNetSocketAddrINET) {
        EmMemWriteWord(address, kNetSocketAddrINET);
        EmMemWriteWord(address + 2, ntohs(port));
        EmMemWriteLong(address + 4, ntohl(ipv4));
    } else if (host.sa_family == 0) {
        EmMemWriteWord(address, 0);
        EmMemWriteWord(address + 2, port);
        EmMemWriteLong(address + 4, ipv4);
    } else {
        EmMemWriteWord(address, host.sa_family);
        EmMemWriteBlock(address + 2, host.sa_data, sizeof host.sa_data);
    }
}

sockaddr MakeInetSockAddr(uint32_t ipv4, uint16_t port) {
    sockaddr host{};
    // The family is the guest's INET constant, matching what ReadGuestSockAddr produces for an
    // INET address.
    host.sa_family = kNetSocketAddrINET;
    uint16_t netPort = htons(port);
    uint32_t netAddress = htonl(ipv4);
    std::memcpy(host.sa_data, &netPort, 2);
    std::memcpy(host.sa_data + 2, &netAddress, 4);
    return host;
}

// The family is not checked; the bytes where INET keeps its address are read and returned in host
// order.
uint32_t InetAddressOf(const sockaddr& host) {
    uint32_t netAddress;
    std::memcpy(&netAddress, host.sa_data + 2, 4);
    return ntohl(netAddress);
}

uint16_t InetPortOf(const sockaddr& host) {
    uint16_t netPort;
    std::memcpy(&netPort, host.sa_data, 2);
    return ntohs(netPort);
}

uint32_t HostIOParam::TotalLength() const {
    uint32_t total = 0;
    // The lengths are 16-bit and there are at most 65535 entries, so the sum stays within 65535 ×
    // 65535 = 4294836225 and cannot wrap.
    for (const Vector& entry : iov) total += entry.bufLen;
    return total;
}

void ReadGuestIOParam(emuptr address, HostIOParam& host) {
    host = HostIOParam{};
    // Block layout as read here: the address pointer at +0, addrLen at +4, the vector array
    // pointer at +6, iovLen at +10, the access-rights pointer at +12 and accessRightsLen at +16.
    host.addrLen = uint16_t(EmMemReadWord(address + 4));
    host.iovLen = uint16_t(EmMemReadWord(address + 10));
    host.accessRightsLen = uint16_t(EmMemReadWord(address + 16));

    emuptr addrP = EmMemReadLong(address);
    if (addrP != 0) {
        // Room for the family word even when the guest claims fewer than two bytes.
        host.address.assign(std::max<size_t>(host.addrLen, 2), 0);
        EmMemReadBlock(host.address.data(), addrP, host.addrLen);
        uint16_t family = uint16_t(EmMemReadWord(addrP));
        // The first two bytes end up holding the family as a host integer, not as guest bytes.
        // WriteBackGuestIOParam relies on this when it writes the family word back.
        std::memcpy(host.address.data(), &family, 2);
        host.hasAddress = true;
    }
    emuptr accessRights = EmMemReadLong(address + 12);
    if (accessRights != 0) {
        host.accessRights.assign(host.accessRightsLen, 0);
        EmMemReadBlock(host.accessRights.data(), accessRights, host.accessRightsLen);
        host.hasAccessRights = true;
    }
    emuptr iov = EmMemReadLong(address + 6);
    host.iov.resize(host.iovLen);
    for (uint32_t i = 0; i < host.iovLen; ++i) {
        // Each entry holds its buffer pointer at +0 and its length word at +4. A null buffer
        // pointer leaves the entry's copy empty and `present` false.
        emuptr entry = iov + kNetIOVecSize * i;
        HostIOParam::Vector& vector = host.iov[i];
        vector.bufLen = uint16_t(EmMemReadWord(entry + 4));
        emuptr bufP = EmMemReadLong(entry);
        if (bufP != 0) {
            vector.buffer.assign(vector.bufLen, 0);
            EmMemReadBlock(vector.buffer.data(), bufP, vector.bufLen);
            vector.present = true;
        }
    }
}

void WriteBackGuestIOParam(emuptr address, HostIOParam& host) {
    // The lengths go back first, so any change the host call made to them reaches the guest even
    // when no data is written.
    EmMemWriteWord(address + 4, host.addrLen);
    EmMemWriteWord(address + 10, host.iovLen);
    EmMemWriteWord(address + 16, host.accessRightsLen);

    emuptr addrP = EmMemReadLong(address);
    if (addrP != 0 && host.hasAddress) {
        // Never more than the copy holds, whatever addrLen says now.
        size_t length = std::min<size_t>(host.addrLen, host.address.size());
        EmMemWriteBlock(addrP, host.address.data(), length);
        uint16_t family;
        std::memcpy(&family, host.address.data(), 2);
        // The family word is written after the raw block, so it replaces the two host-order bytes
        // with the guest's form.
        EmMemWriteWord(addrP, family);
    }
    emuptr accessRights = EmMemReadLong(address + 12);
    if (accessRights != 0 && host.hasAccessRights) {
        EmMemWriteBlock(accessRights, host.accessRights.data(),
                        std::min<size_t>(host.accessRightsLen, host.accessRights.size()));
    }
    emuptr iov = EmMemReadLong(address + 6);
    for (size_t i = 0; i < host.iov.size(); ++i) {
        emuptr entry = iov + kNetIOVecSize * uint32_t(i);
        HostIOParam::Vector& vector = host.iov[i];
        EmMemWriteWord(entry + 4, vector.bufLen);
        emuptr bufP = EmMemReadLong(entry);
        if (bufP != 0 && vector.present) {
            EmMemWriteBlock(bufP, vector.buffer.data(), std::min<size_t>(vector.bufLen, vector.buffer.size()));
        }
    }
    // The copy is cleared, so `host` is empty after write-back and cannot be written back a second
    // time.
    host = HostIOParam{};
}

MarshalledString::MarshalledString(EmSubroutine& sub, const char* name) {
    uint32_t address = 0;
    sub.GetParamUInt32(name, address);
    fAddress = address;
    if (fAddress == 0) return;
    // Bounded: an unterminated guest string must not walk all of the address space.
    size_t length = EmMemStringLength(fAddress, kMaxStringLength);
    // One extra zero byte makes the copy terminated even when the guest string was cut at
    // kMaxStringLength.
    fCopy = std::make_unique<std::vector<char>>(length + 1, '\0');
    for (size_t i = 0; i < length; ++i) (*fCopy)[i] = char(EmMemReadByte(fAddress + emuptr(i)));
}

MarshalledBuffer::MarshalledBuffer(EmSubroutine& sub, const char* name, uint32_t length) {
    uint32_t address = 0;
    sub.GetParamUInt32(name, address);
    fAddress = address;
    if (fAddress == 0) return;
    // The caller supplies the length, not the guest; a null pointer leaves no copy.
    fCopy = std::make_unique<std::vector<uint8_t>>(length, 0);
    EmMemReadBlock(fCopy->data(), fAddress, length);
}

MarshalledOutParam::MarshalledOutParam(EmSubroutine& sub, const char* name) {
    uint32_t address = 0;
    sub.GetParamUInt32(name, address);
    fAddress = address;
}

void MarshalledOutParam::Write(uint16_t value) const {
    if (fAddress != 0) EmMemWriteWord(fAddress, value);
}

uint32_t GuestIOVectorTotal(emuptr address) {
    const uint16_t iovLen = uint16_t(EmMemReadWord(address + 10));
    const emuptr iov = EmMemReadLong(address + 6);
    uint32_t total = 0;
    // Reads the lengths straight from guest memory, summed the same way as
    // HostIOParam::TotalLength, without copying any buffers.
    for (uint32_t i = 0; i < iovLen; ++i) total += EmMemReadWord(iov + kNetIOVecSize * i + 4);
    return total;
}

namespace {

// A host string and its terminator, cut to maxLength characters.
void WriteGuestText(emuptr address, const char* text, size_t maxLength) {
    // At most maxLength + 1 bytes are written: with maxLength 255 a long name takes 256 bytes, its
    // terminator included.
    const size_t length = strnlen(text, maxLength);
    EmMemWriteBlock(address, text, length);
    EmMemWriteByte(address + emuptr(length), 0);
}

}  // namespace

void WriteGuestHostInfo(emuptr bufP, const char* name, const char* alias, const uint32_t* addresses,
                        size_t addressCount) {
    // Record layout: a name pointer at +0 pointing to the text at +16, and an alias-list pointer
    // at +4 pointing to slots at +272. The alias text sits at +280. The family is at +8, the
    // address length at +10, and an address-list pointer at +12 points to pointers at +536, which
    // point to the addresses at +552.
    constexpr emuptr kName = 16, kAliasList = 272, kAliasText = 280, kAddressList = 536, kAddresses = 552;
    addressCount = std::min(addressCount, kNetHostInfoMaxAddresses);
    EmMemWriteLong(bufP, bufP + kName);
    WriteGuestText(bufP + kName, name, 255);
    EmMemWriteLong(bufP + 4, bufP + kAliasList);
    emuptr aliasSlot = bufP + kAliasList;
    if (alias != nullptr) {
        WriteGuestText(bufP + kAliasText, alias, 255);
        EmMemWriteLong(aliasSlot, bufP + kAliasText);
        aliasSlot += 4;
    }
    // The alias list is zero-terminated: with no alias its first slot is 0, and otherwise the
    // second slot is.
    EmMemWriteLong(aliasSlot, 0);
    EmMemWriteWord(bufP + 8, kNetSocketAddrINET);
    EmMemWriteWord(bufP + 10, 4);
    EmMemWriteLong(bufP + 12, bufP + kAddressList);
    for (size_t i = 0; i < addressCount; ++i) {
        const emuptr at = bufP + kAddresses + emuptr(4 * i);
        EmMemWriteLong(at, addresses[i]);
        // Example with two addresses: the longs go to +552 and +556, the list at +536 holds
        // pointers to them, and +544 holds the terminating 0.
        EmMemWriteLong(bufP + kAddressList + emuptr(4 * i), at);
    }
    EmMemWriteLong(bufP + kAddressList + emuptr(4 * addressCount), 0);
}

void WriteGuestServInfo(emuptr bufP, const char* servName, const char* protoName, uint16_t port) {
    // Record layout: a name pointer at +0 pointing to +14, an alias-list pointer at +4 pointing to
    // an empty list at +30, the port at +8, and a protocol pointer at +10 pointing to +53.
    constexpr emuptr kName = 14, kAliasList = 30, kProto = 53;
    EmMemWriteLong(bufP, bufP + kName);
    WriteGuestText(bufP + kName, servName, kNetServNameMax);
    EmMemWriteLong(bufP + 4, bufP + kAliasList);
    EmMemWriteLong(bufP + kAliasList, 0);
    // The port is written as given, so the caller must supply the guest's form.
    EmMemWriteWord(bufP + 8, port);
    EmMemWriteLong(bufP + 10, bufP + kProto);
    WriteGuestText(bufP + kProto, protoName, kNetProtoNameMax);
}

NetOptionClass ClassOfOption(uint16_t level, uint16_t option) {
    constexpr uint16_t kIPLevel = 0, kTCPLevel = 6;
    const bool integerOption = option >= 0x1001 && option <= 0x1008;
    if (level == kNetSocketLevel) {
        // Options at the socket level that match none of these three fall through to the general
        // rule at the end.
        if (option == kNetSocketOptionNonBlocking || option == kNetSocketOptionAsync) return NetOptionClass::local;
        if (option == kNetSocketOptionLinger) return NetOptionClass::linger;
    }
    if (level == kIPLevel) return NetOptionClass::bytes;
    if (level == kTCPLevel) return option == 1 ? NetOptionClass::boolean : NetOptionClass::integer;
    // Any level other than IP or TCP, including the socket level, ends here: options 0x1001 to
    // 0x1008 and linger are integers, and everything else is boolean. For example, socket-level
    // 0x1002 gives integer and socket-level 0x0004 gives boolean.
    return integerOption || option == kNetSocketOptionLinger ? NetOptionClass::integer : NetOptionClass::boolean;
}
