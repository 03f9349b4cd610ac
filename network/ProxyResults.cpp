/*
 * Writes a proxy answer back into the guest's suspended NetLib call. WriteProxyResults rebuilds
 * the call's frame from its trap word and dispatches to the handler for that call. Each handler
 * rereads the guest's parameters and checks every buffer it will touch, for size and for lying in
 * RAM, before writing any of them. Only then does it write addresses, data or values and set the
 * call's result. A non-zero return leaves the guest's buffers as they were, and *errP is cleared
 * only when the handler succeeded.
 */
#include "network/ProxyResults.h"

#include <bit>
#include <cstring>

#include "common/Diagnostics.h"
#include "emulator/EmSubroutine.h"
#include "emulator/hardware/EmMemory.h"
#include "network/Marshall.h"
#include "network/NetLibCalls.h"

namespace {

using netlib::Param16;
using netlib::Param32;

// The size of an INET socket address in the guest. Every length word that follows a written
// address is set to this.
constexpr uint32_t kSockAddrSize = 8;

void WriteInetAddress(emuptr address, const MsgAddress& inet) {
    WriteGuestSockAddr(address, MakeInetSockAddr(inet.address, uint16_t(inet.port)));
}

// Accept and SocketAddr: each wanted address needs room for a whole INET address.
bool AddressFits(emuptr addrP, emuptr lengthP) {
    // A zero address pointer means the caller does not want the address. Otherwise the length
    // word, read as signed, must be at least 8: 16 passes, while 6 or 0x8000 fail. The address
    // buffer and the length word must both lie in RAM.
    if (addrP == 0) return true;
    const int16_t length = int16_t(GuestWordAt(lengthP));
    return length > 7 && GuestRamHolds(addrP, uint16_t(length)) && GuestRamHolds(lengthP, 2);
}

uint16_t Accept(EmSubroutine& sub, const MsgSocketAcceptResponse& response) {
    const emuptr sockAddrP = Param32(sub, "sockAddrP");
    const emuptr addrLenP = Param32(sub, "addrLenP");
    // The check precedes both writes, so a refused call never sets the address without its length.
    if (!AddressFits(sockAddrP, addrLenP)) return kNetErrParamErr;
    if (sockAddrP != 0) {
        WriteInetAddress(sockAddrP, response.address);
        EmMemWriteWord(addrLenP, kSockAddrSize);
    }
    // The accepted socket's handle becomes the call's result.
    sub.SetResultInt16(int16_t(response.handle));
    return 0;
}

uint16_t SocketAddr(EmSubroutine& sub, const MsgSocketAddrResponse& response) {
    const emuptr locAddrP = Param32(sub, "locAddrP");
    const emuptr locAddrLenP = Param32(sub, "locAddrLenP");
    const emuptr remAddrP = Param32(sub, "remAddrP");
    const emuptr remAddrLenP = Param32(sub, "remAddrLenP");
    // Both address pairs are checked before either is written, so a bad remote buffer also leaves
    // the local one untouched.
    if (!AddressFits(locAddrP, locAddrLenP) || !AddressFits(remAddrP, remAddrLenP)) return kNetErrParamErr;
    // Written whether or not the proxy marked them present: an absent one reads 0.
    if (locAddrP != 0) {
        WriteInetAddress(locAddrP, response.localAddress);
        EmMemWriteWord(locAddrLenP, kSockAddrSize);
    }
    if (remAddrP != 0) {
        WriteInetAddress(remAddrP, response.remoteAddress);
        EmMemWriteWord(remAddrLenP, kSockAddrSize);
    }
    sub.SetResultInt16(0);
    return 0;
}

// NetLibReceive and NetLibDmReceive: the data into one flat buffer, the sender's address into
// fromAddrP when the caller wants it.
uint16_t ReceiveFlat(EmSubroutine& sub, const char* label, emuptr target, uint32_t capacity,
                     const MsgSocketReceiveResponse& response, const std::vector<uint8_t>& data) {
    const emuptr fromAddrP = Param32(sub, "fromAddrP");
    const emuptr fromLenP = Param32(sub, "fromLenP");
    // More data than the caller's capacity is logged and answered as an internal error; nothing is
    // truncated or written.
    if (capacity < data.size()) {
        Log("%s: message too long: %u vs. %u", label, uint32_t(data.size()), capacity);
        return kNetErrInternal;
    }
    // fromLenP is read only when an address is wanted, and it must then allow at least 8 bytes.
    if (fromAddrP != 0 && GuestWordAt(fromLenP) < kSockAddrSize) return kNetErrParamErr;
    // A null buffer is accepted only with zero capacity, and the check above then guarantees the
    // data is empty.
    if ((target == 0 && capacity != 0) || !GuestRamHolds(target, capacity) ||
        (fromAddrP != 0 && !GuestRamHolds(fromAddrP, kSockAddrSize))) {
        return kNetErrParamErr;
    }
    EmMemWriteBlock(target, data.data(), data.size());
    // Without an address in the response, fromAddrP and fromLenP keep whatever the guest had
    // there.
    if (fromAddrP != 0 && response.has_address) {
        WriteInetAddress(fromAddrP, response.address);
        EmMemWriteWord(fromLenP, kSockAddrSize);
    }
    // The result is the number of bytes delivered.
    sub.SetResultInt16(int16_t(data.size()));
    return 0;
}

uint16_t Receive(EmSubroutine& sub, const MsgSocketReceiveResponse& response, const std::vector<uint8_t>& data) {
    return ReceiveFlat(sub, "SocketReceive", Param32(sub, "bufP"), Param16(sub, "bufLen"), response, data);
}

uint16_t DmReceive(EmSubroutine& sub, const MsgSocketReceiveResponse& response, const std::vector<uint8_t>& data) {
    // The record lies in the write-protected storage heap.
    FullAccessScope fullAccess;
    // The pointer and offset are summed in 64 bits so an overflow is refused instead of wrapping
    // to a low address. For example, 0xFFFFFF00 plus 0x200 is 0x100000100, which exceeds 32 bits.
    const uint64_t target = uint64_t(Param32(sub, "recordP")) + Param32(sub, "recordOffset");
    if (Param32(sub, "recordP") == 0 || target > 0xFFFFFFFFu) return kNetErrParamErr;
    return ReceiveFlat(sub, "SocketDmReceive", emuptr(target), Param16(sub, "rcvLen"), response, data);
}

// The data scattered over the block's vector in order, each entry taking up to its length; the
// sender's address into the block's address buffer. Written straight into the guest's buffers:
// a copy of the whole block could be gigabytes for a hostile vector.
uint16_t ReceivePB(EmSubroutine& sub, const MsgSocketReceiveResponse& response, const std::vector<uint8_t>& data) {
    const emuptr pbP = Param32(sub, "pbP");
    if (pbP == 0 || !GuestRamHolds(pbP, kNetIOParamSize)) return kNetErrParamErr;
    // These are the parameter block's fields: the address pointer at offset 0, its length at 4,
    // the I/O vector at 6 and its entry count at 10. They are read only after the block is known
    // to lie in RAM.
    const emuptr addrP = EmMemReadLong(pbP);
    const uint16_t addrLen = uint16_t(EmMemReadWord(pbP + 4));
    const emuptr iov = EmMemReadLong(pbP + 6);
    const uint16_t iovLen = uint16_t(EmMemReadWord(pbP + 10));
    // The capacity is the sum of all entry lengths in the vector.
    const uint32_t capacity = GuestIOVectorTotal(pbP);
    if (capacity < data.size()) {
        Log("SocketReceivePB: message too long: %u vs. %u", uint32_t(data.size()), capacity);
        return kNetErrInternal;
    }
    // The vector itself, each buffer it names and the address buffer are all checked before the
    // first byte is written. A failure part way through therefore leaves the guest unchanged.
    if (!GuestRamHolds(iov, uint64_t(kNetIOVecSize) * iovLen)) return kNetErrParamErr;
    for (uint32_t i = 0; i < iovLen; ++i) {
        const emuptr entry = iov + kNetIOVecSize * i;
        if (!GuestRamHolds(EmMemReadLong(entry), EmMemReadWord(entry + 4))) return kNetErrParamErr;
    }
    // The address is written only when it is wanted, was sent, and the signed length allows at
    // least 8 bytes.
    const bool writeAddress = addrP != 0 && response.has_address && int16_t(addrLen) > 7;
    if (writeAddress && !GuestRamHolds(addrP, addrLen)) return kNetErrParamErr;

    size_t placed = 0;
    // Example: 10 bytes over entries of lengths 4, 3 (with a null buffer) and 8 put bytes 0-3 in
    // the first entry and skip bytes 4-6. Bytes 7-9 go to the third entry, and the result is still
    // 10. The loop stops once every byte is placed.
    for (uint32_t i = 0; i < iovLen && placed < data.size(); ++i) {
        const emuptr entry = iov + kNetIOVecSize * i;
        const emuptr bufP = EmMemReadLong(entry);
        const size_t share = std::min<size_t>(data.size() - placed, EmMemReadWord(entry + 4));
        // An entry without a buffer consumes its share.
        if (bufP != 0) EmMemWriteBlock(bufP, data.data() + placed, share);
        placed += share;
    }
    // Only the address is written; unlike ReceiveFlat, the block's length word keeps its value.
    if (writeAddress) WriteInetAddress(addrP, response.address);
    sub.SetResultInt16(int16_t(data.size()));
    return 0;
}

uint16_t GetHostByName(EmSubroutine& sub, const MsgGetHostByNameResponse& response) {
    // More addresses than the guest's host-info layout holds are refused before anything is
    // written.
    if (response.addresses_count > kNetHostInfoMaxAddresses) return kNetErrInternal;
    const emuptr bufP = Param32(sub, "bufP");
    if (!GuestRamHolds(bufP, kNetHostInfoBufSize)) return kNetErrParamErr;
    // Only a nonzero bufP is filled, and the call's result is the buffer pointer itself. The alias
    // is passed only when the proxy marked one present.
    if (bufP != 0) {
        WriteGuestHostInfo(bufP, response.name, response.has_alias ? response.alias : nullptr, response.addresses,
                           response.addresses_count);
    }
    sub.SetResultUInt32(bufP);
    return 0;
}

uint16_t GetServByName(EmSubroutine& sub, const MsgGetServByNameResponse& response) {
    // The names in the buffer are those the guest asked for; only the port comes from the proxy.
    MarshalledString servName(sub, "servNameP");
    MarshalledString protoName(sub, "protoNameP");
    // The names are reread from the guest and must each fit the servinfo name field.
    if (!servName.Get() || !protoName.Get() || std::strlen(servName.Get()) > kNetServNameMax ||
        std::strlen(protoName.Get()) > kNetServNameMax) {
        return kNetErrParamErr;
    }
    const emuptr bufP = Param32(sub, "bufP");
    if (!GuestRamHolds(bufP, kNetServInfoBufSize)) return kNetErrParamErr;
    if (bufP != 0) WriteGuestServInfo(bufP, servName.Get(), protoName.Get(), uint16_t(response.port));
    sub.SetResultUInt32(bufP);
    return 0;
}

// The Err result is the call's only status: there is no errP.
uint16_t SettingGet(EmSubroutine& sub, const MsgSettingGetResponse& response) {
    const emuptr valueLenP = Param32(sub, "valueLenP");
    const uint16_t length = GuestWordAt(valueLenP);
    const emuptr valueP = Param32(sub, "valueP");
    // A null valueP is accepted only together with a zero length.
    if ((valueP == 0 && length != 0) || !GuestRamHolds(valueP, length)) return kNetErrParamErr;
    switch (response.which_value) {
        case MsgSettingGetResponse_value8_tag:
            // Even one byte requires a non-zero buffer length; the reported length becomes 1.
            if (length == 0) return kNetErrBufTooSmall;
            EmMemWriteByte(valueP, response.value.value8 & 0xFF);
            EmMemWriteWord(valueLenP, 1);
            break;
        case MsgSettingGetResponse_text_tag: {
            // The text must end inside its field, or the response is rejected as internal. It is
            // written with its terminator, but the reported length excludes it. For example,
            // "host" needs a length of at least 5, writes 5 bytes and stores 4.
            const size_t n = strnlen(response.value.text, sizeof response.value.text);
            if (n == sizeof response.value.text) return kNetErrInternal;
            if (n >= length) return kNetErrBufTooSmall;
            EmMemWriteBlock(valueP, response.value.text, n + 1);
            EmMemWriteWord(valueLenP, uint16_t(n));
            break;
        }
        case MsgSettingGetResponse_value32_tag:
            if (length < 4) return kNetErrBufTooSmall;
            EmMemWriteLong(valueP, response.value.value32);
            EmMemWriteWord(valueLenP, 4);
            break;
        // A response with no recognised value tag is treated as internal.
        default:
            return kNetErrInternal;
    }
    sub.SetResultUInt16(0);
    return 0;
}

uint16_t SocketOptionGet(EmSubroutine& sub, const MsgSocketOptionGetResponse& response) {
    const NetOptionClass kind = ClassOfOption(Param16(sub, "level"), Param16(sub, "option"));
    const emuptr optValueP = Param32(sub, "optValueP");
    const emuptr optValueLenP = Param32(sub, "optValueLenP");
    uint16_t length = GuestWordAt(optValueLenP);
    const bool isInt = response.which_value == MsgSocketOptionGetResponse_intValue_tag;
    const bool isBytes = response.which_value == MsgSocketOptionGetResponse_bytesValue_tag;
    const uint32_t value = uint32_t(response.value.intValue);
    // A zero length passes this check without any buffer; each option class below then demands its
    // own length.
    const bool lengthOk = length == 0 || (optValueP != 0 && GuestRamHolds(optValueP, length));
    switch (kind) {
        // The packed value carries onOff in the low half and the time in the high half, and the
        // two go into consecutive words. For example, 0x001E0001 writes 1 and then 30.
        case NetOptionClass::linger:
            if (!isInt) return kNetErrInternal;
            if (length != 4 || !lengthOk) return kNetErrParamErr;
            EmMemWriteWord(optValueP, value & 0xFFFF);
            EmMemWriteWord(optValueP + 2, value >> 16);
            break;
        case NetOptionClass::bytes: {
            if (!isBytes || response.value.bytesValue.size > kNetOptionMaxBytes) return kNetErrInternal;
            const uint16_t count = uint16_t(response.value.bytesValue.size);
            if (length < count || !lengthOk) return kNetErrParamErr;
            EmMemWriteBlock(optValueP, response.value.bytesValue.bytes, count);
            // The reported length shrinks to the number of bytes actually written.
            length = count;
            break;
        }
        case NetOptionClass::boolean:
        case NetOptionClass::integer: {
            if (!isInt) return kNetErrInternal;
            const bool boolean = kind == NetOptionClass::boolean;
            const uint32_t written = boolean ? uint32_t(value != 0) : value;
            // A boolean is normalised to 0 or 1 and may take 1, 2 or 4 bytes. An integer may take
            // 2 bytes (its low 16 bits) or 4.
            if (boolean && length == 1 && lengthOk) {
                EmMemWriteByte(optValueP, written);
            } else if (length == 2 && lengthOk) {
                EmMemWriteWord(optValueP, written & 0xFFFF);
            } else if (length == 4 && lengthOk) {
                EmMemWriteLong(optValueP, written);
            } else {
                return kNetErrParamErr;
            }
            break;
        }
        case NetOptionClass::local:
            // Refused before the request went out.
            return kNetErrUnimplemented;
    }
    // For linger, boolean and integer the length word is rewritten with its unchanged value; only
    // the bytes class changes it.
    if (optValueLenP != 0) EmMemWriteWord(optValueLenP, length);
    sub.SetResultInt16(0);
    return 0;
}

uint16_t Select(EmSubroutine& sub, const MsgSelectResponse& response) {
    const emuptr sets[] = {Param32(sub, "readFDs"), Param32(sub, "writeFDs"), Param32(sub, "exceptFDs")};
    const uint32_t values[] = {response.readFDs, response.writeFDs, response.exceptFDs};
    for (emuptr set : sets) {
        if (!GuestRamHolds(set, 4)) return kNetErrParamErr;
    }
    int bits = 0;
    // The result counts set bits across all three returned masks, even for sets the guest passed
    // no pointer for. For example, read 0b101 and write 0b1 give 3.
    for (int i = 0; i < 3; ++i) {
        if (sets[i] != 0) EmMemWriteLong(sets[i], values[i]);
        bits += std::popcount(values[i]);
    }
    sub.SetResultInt16(int16_t(bits));
    return 0;
}

}  // namespace

uint16_t WriteProxyResults(NetProxyCall call, const MsgResponse& response, const std::vector<uint8_t>& data) {
    // The frame is rebuilt so that Param16 and Param32 read the suspended call's parameters by
    // name.
    EmSubroutine& sub = SetUpNetLibCall(InfoOf(call).trapWord);
    const auto& payload = response.payload;
    uint16_t failure = 0;
    switch (call) {
        case NetProxyCall::socketOpen:
            sub.SetResultInt16(int16_t(payload.socketOpen.handle));
            break;
        case NetProxyCall::socketClose:
        // These calls produce nothing besides success, so their result is 0.
        case NetProxyCall::socketBind:
        case NetProxyCall::socketConnect:
        case NetProxyCall::socketListen:
        case NetProxyCall::socketShutdown:
        case NetProxyCall::socketOptionSet:
            sub.SetResultInt16(0);
            break;
        case NetProxyCall::socketAccept: failure = Accept(sub, payload.socketAccept); break;
        case NetProxyCall::socketAddr: failure = SocketAddr(sub, payload.socketAddr); break;
        case NetProxyCall::socketSend:
        // Both send forms report the byte count the proxy gave.
        case NetProxyCall::socketSendPB:
            sub.SetResultInt16(int16_t(payload.socketSend.bytesSent));
            break;
        case NetProxyCall::socketReceive: failure = Receive(sub, payload.socketReceive, data); break;
        case NetProxyCall::socketReceivePB: failure = ReceivePB(sub, payload.socketReceive, data); break;
        case NetProxyCall::socketDmReceive: failure = DmReceive(sub, payload.socketReceive, data); break;
        case NetProxyCall::getHostByName: failure = GetHostByName(sub, payload.getHostByName); break;
        case NetProxyCall::getServByName: failure = GetServByName(sub, payload.getServByName); break;
        // This returns directly, so *errP is never written for this call.
        case NetProxyCall::settingGet: return SettingGet(sub, payload.settingGet);
        case NetProxyCall::socketOptionGet: failure = SocketOptionGet(sub, payload.socketOptionGet); break;
        case NetProxyCall::select: failure = Select(sub, payload.select); break;
        case NetProxyCall::count: return kNetErrInternal;
    }
    // *errP is cleared only on success; after a failure it keeps its value.
    if (failure != 0) return failure;
    const emuptr errP = Param32(sub, "errP");
    if (errP != 0) EmMemWriteWord(errP, 0);
    return 0;
}
