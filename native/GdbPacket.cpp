/*
 * Implements the packet framing declared in the header. GdbPacketReader is a four-phase state
 * machine driven by Feed one byte at a time; Store appends payload bytes, and End closes the
 * packet with a terminating zero. GdbFramePacket builds outgoing packets, and GdbParseHex and
 * GdbAppendHex convert the numbers inside payloads.
 */
#include "native/GdbPacket.h"

namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void GdbPacketReader::Reset() {
    fPhase = Phase::kOutside;
    fEscape = false;
    fOverflow = false;
    fLength = 0;
}

GdbPacketReader::Result GdbPacketReader::End() {
    // fLength never exceeds kMaxPayload, so the terminator always fits in the buffer's last slot.
    fBuffer[fLength] = 0;
    fPhase = Phase::kOutside;
    fEscape = false;
    return fOverflow ? Result::kOverflow : Result::kPacket;
}

GdbPacketReader::Result GdbPacketReader::Store(uint8_t byte) {
    // A zero byte ends the packet: every packet this stub takes is text.
    if (byte == 0) return End();
    // After a zero byte ends a packet early, the rest of it, up to the next '$', is skipped as
    // bytes outside a packet.
    if (fLength < kMaxPayload) {
        fBuffer[fLength++] = char(byte);
    } else {
        // Keep reading to the packet's end, so the next packet starts in step.
        fOverflow = true;
    }
    return Result::kPending;
}

GdbPacketReader::Result GdbPacketReader::Feed(uint8_t byte) {
    switch (fPhase) {
        case Phase::kOutside:
            if (byte == '$') {
                fPhase = Phase::kPayload;
                fEscape = false;
                fOverflow = false;
                fLength = 0;
            }
            return Result::kPending;
        case Phase::kPayload:
            if (fEscape) {
                fEscape = false;
                // An escaped byte is stored XOR 0x20: '}' followed by 0x03 stores '#'.
                return Store(byte ^ 0x20);
            }
            if (byte == '}') {
                fEscape = true;
                return Result::kPending;
            }
            if (byte == '#') {
                fPhase = Phase::kChecksumHigh;
                return Result::kPending;
            }
            return Store(byte);
        // The two checksum digits are not read; the packet is complete on the second one.
        case Phase::kChecksumHigh:
            fPhase = Phase::kChecksumLow;
            return Result::kPending;
        case Phase::kChecksumLow:
            return End();
    }
    return Result::kPending;
}

std::string GdbFramePacket(std::string_view payload, bool ack) {
    std::string out;
    out.reserve(payload.size() + 5);
    if (ack) out += '+';
    out += '$';
    // The checksum is the byte sum, modulo 256, of everything after '$', escape bytes included.
    // For "OK" it is 0x4F + 0x4B = 0x9A, which gives "$OK#9a".
    uint8_t sum = 0;
    auto put = [&](char c) {
        out += c;
        sum = uint8_t(sum + uint8_t(c));
    };
    for (char c : payload) {
        if (c == '$' || c == '#' || c == '}' || c == '*') {
            put('}');
            put(char(c ^ 0x20));
        } else {
            put(c);
        }
    }
    out += '#';
    out += kHexDigits[sum >> 4];
    out += kHexDigits[sum & 15];
    return out;
}

bool GdbParseHex(std::string_view& text, uint64_t& value) {
    value = 0;
    size_t i = 0;
    bool saturated = false;
    for (; i < text.size(); ++i) {
        int digit = HexValue(text[i]);
        if (digit < 0) break;
        // If any of the top four bits is set before the shift, this digit would push bits out.
        // Sixteen 'f' digits fill 64 bits, so a seventeenth sets the flag. Leading zeros never
        // saturate.
        if (value >> 60) saturated = true;
        value = value << 4 | uint64_t(digit);
    }
    if (saturated) value = UINT64_MAX;
    text.remove_prefix(i);
    return i > 0;
}

void GdbAppendHex(std::string& out, uint64_t value, int digits) {
    // Counts down from the most significant nibble: 0x1A with 4 digits gives "001a". A value wider
    // than `digits` keeps only its low nibbles.
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out += kHexDigits[(value >> shift) & 15];
}
