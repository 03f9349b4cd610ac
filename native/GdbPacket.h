// The framing layer of the GDB remote serial protocol: "$payload#cs" packets, "}" escapes,
// and the hexadecimal numbers inside payloads. No sockets here, so it is tested byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Collects one incoming packet a byte at a time. Bytes outside a packet (acknowledgements,
// a stray break byte) are skipped. The checksum is not verified: the stream runs over TCP,
// which already guarantees the bytes, and GDB never retransmits on its own.
class GdbPacketReader {
public:
    // Payload bytes kept, plus the terminating zero the handlers rely on.
    static constexpr size_t kBufferSize = 1024;
    static constexpr size_t kMaxPayload = kBufferSize - 1;

    enum class Result {
        kPending,   // no packet complete yet
        kPacket,    // Payload() holds a whole packet
        kOverflow,  // a packet longer than kMaxPayload ended; its bytes were dropped
    };

    Result Feed(uint8_t byte);
    void Reset();

    // A "$" has been seen and the packet has not ended yet.
    bool InPacket() const { return fPhase != Phase::kOutside; }
    std::string_view Payload() const { return {fBuffer, fLength}; }

private:
    enum class Phase { kOutside, kPayload, kChecksumHigh, kChecksumLow };
    Result End();
    Result Store(uint8_t byte);

    Phase fPhase = Phase::kOutside;
    bool fEscape = false;
    bool fOverflow = false;
    size_t fLength = 0;
    char fBuffer[kBufferSize] = {};
};

// "$", the payload with "$", "#", "}" and "*" escaped, "#" and the two lowercase checksum
// digits; `ack` puts a "+" in front, acknowledging the client's packet in the same write.
std::string GdbFramePacket(std::string_view payload, bool ack);

// Reads hexadecimal digits (either case) from the front of `text` and consumes them; stops at
// the first other character. False when there was no digit. A value beyond 64 bits saturates
// at all ones, so a length check on it fails instead of wrapping to something small.
bool GdbParseHex(std::string_view& text, uint64_t& value);

// Appends `value` as `digits` lowercase hexadecimal digits, most significant first.
void GdbAppendHex(std::string& out, uint64_t value, int digits);
