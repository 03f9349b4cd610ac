/*
 * Tests the GDB remote protocol helpers: a reader fed one byte at a time that frames incoming
 * packets, a function that frames a payload for sending, and hex parsing and formatting. The
 * reader answers kPacket once a packet's second checksum digit arrives, after which Payload gives
 * its unescaped text, kOverflow when a packet grew past kMaxPayload, and kPending otherwise. Bytes
 * outside a packet, such as acknowledgements and the break byte 0x03, are skipped. The framing
 * tests read their own output back through the reader to check that both sides agree.
 */
#include "native/GdbPacket.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Payloads in arrival order, plus the count of kOverflow results.
struct Outcome {
    std::vector<std::string> packets;
    int overflows = 0;
};

// Copies the payload as soon as kPacket comes back, before any further byte is fed, so each packet
// is kept even when another follows in the same input.
Outcome FeedAll(GdbPacketReader& reader, std::string_view bytes) {
    Outcome outcome;
    for (char c : bytes) {
        switch (reader.Feed(uint8_t(c))) {
            case GdbPacketReader::Result::kPacket:
                outcome.packets.emplace_back(reader.Payload());
                break;
            case GdbPacketReader::Result::kOverflow:
                ++outcome.overflows;
                break;
            case GdbPacketReader::Result::kPending:
                break;
        }
    }
    return outcome;
}

TEST(GdbPacketReader, FramesEscapesAndJunk) {
    using namespace std::string_literals;
    struct Case {
        std::string bytes;
        std::vector<std::string> packets;
    };
    // An escaped byte is the next byte XOR 0x20: ']' 0x5D gives '}' 0x7D, 0x03 gives '#' 0x23 and
    // 0x0a gives '*' 0x2a. A '$' inside a packet is data, and after a zero byte everything up to
    // the next '$' is skipped.
    const Case cases[] = {
        {"$qC#b4", {"qC"}},
        {"+-\x03+$?#3f", {"?"}},                    // acknowledgements and a break byte between packets
        {"$m0,4#00", {"m0,4"}},                     // a wrong checksum is taken as it is
        {"$a}]b#00", {"a}b"}},                      // "}]" is an escaped "}"
        {"$a}\x03" "b#00", {"a#b"}},                // "}" 0x03 is an escaped "#"
        {"$a}\x0a" "b#00", {"a*b"}},                // "}" 0x0a is an escaped "*"
        {"$ab}#00$?#3f", {"ab\x03" "00$?"}},        // an escape before "#" takes the "#" as data
        {"$ab\0cd#00$?#3f"s, {"ab", "?"}},          // a zero byte ends the packet
        {"$#00$g#67", {"", "g"}},
        {"$Z0,10c08210,2#ab+$c#63", {"Z0,10c08210,2", "c"}},
    };
    for (const Case& c : cases) {
        GdbPacketReader reader;
        Outcome outcome = FeedAll(reader, c.bytes);
        EXPECT_EQ(outcome.packets, c.packets) << c.bytes;
        EXPECT_EQ(outcome.overflows, 0);
        // Every case ends on a full checksum, so the reader must be back between packets.
        EXPECT_FALSE(reader.InPacket());
    }
}

TEST(GdbPacketReader, PacketsCanArriveInPieces) {
    GdbPacketReader reader;
    EXPECT_TRUE(FeedAll(reader, "$m10").packets.empty());
    EXPECT_TRUE(reader.InPacket());
    // Nothing comes out until both checksum digits have arrived, even after the '#' is in.
    EXPECT_TRUE(FeedAll(reader, "00,4#").packets.empty());
    EXPECT_TRUE(FeedAll(reader, "f").packets.empty());
    EXPECT_EQ(FeedAll(reader, "f").packets, std::vector<std::string>{"m1000,4"});
}

TEST(GdbPacketReader, LongestPayloadFitsAndALongerOneIsDroppedWhole) {
    GdbPacketReader reader;
    const std::string longest(GdbPacketReader::kMaxPayload, 'a');
    Outcome outcome = FeedAll(reader, "$" + longest + "#00");
    ASSERT_EQ(outcome.packets.size(), 1u);
    EXPECT_EQ(outcome.packets[0], longest);

    // The same reader carries on from the packet above; an oversized packet gives one kOverflow
    // however long it is, and the '$?#3f' after it must still be read.
    for (size_t size : {GdbPacketReader::kMaxPayload + 1, size_t(100000)}) {
        outcome = FeedAll(reader, "$" + std::string(size, 'b') + "#00$?#3f");
        EXPECT_EQ(outcome.overflows, 1) << size;
        EXPECT_EQ(outcome.packets, std::vector<std::string>{"?"}) << "the next packet starts in step";
    }
}

TEST(GdbPacketFraming, ChecksumIsTheSumOfTheSentBytesInLowercase) {
    // 'O' 0x4F + 'K' 0x4B = 0x9A; with true a '+' acknowledgement goes in front and is left out of
    // the sum.
    EXPECT_EQ(GdbFramePacket("OK", false), "$OK#9a");
    EXPECT_EQ(GdbFramePacket("OK", true), "+$OK#9a");
    EXPECT_EQ(GdbFramePacket("", true), "+$#00");
    EXPECT_EQ(GdbFramePacket("S05", false), "$S05#b8");
    EXPECT_EQ(GdbFramePacket("T05watch:00001002;", false), "$T05watch:00001002;#c8");
}

TEST(GdbPacketFraming, SpecialCharactersAreEscapedAndReadBack) {
    // "*" would start a run-length repeat on GDB's side; "$", "#" and "}" frame and escape.
    const std::string payload = "a$b#c}d*e";
    const std::string framed = GdbFramePacket(payload, false);
    EXPECT_EQ(framed.substr(0, 14), "$a}\x04" "b}\x03" "c}]d}\x0a" "e");
    uint8_t sum = 0;
    // Sums the bytes between '$' and '#', that is the escaped form as sent, stopping before the
    // '#' and the two digits.
    for (size_t i = 1; i + 3 < framed.size(); ++i) sum = uint8_t(sum + uint8_t(framed[i]));
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", sum);
    EXPECT_EQ(framed.substr(framed.size() - 2), digits);

    GdbPacketReader reader;
    // Reading the framed text back yields the original payload, so escaping and unescaping agree.
    EXPECT_EQ(FeedAll(reader, framed).packets, std::vector<std::string>{payload});
}

TEST(GdbPacketHex, ReadsUntilTheFirstOtherCharacterAndSaturates) {
    struct Case {
        std::string_view text;
        bool ok;
        uint64_t value;
        std::string_view rest;
    };
    const Case cases[] = {
        {"1f4,", true, 500, ","},
        {"ABCdef", true, 0xABCDEF, ""},
        {"10c08210:00", true, 0x10C08210, ":00"},
        {"", false, 0, ""},
        {"zz", false, 0, "zz"},
        {"ffffffffffffffff", true, UINT64_MAX, ""},
        {"10000000000000000", true, UINT64_MAX, ""},  // 2^64
        {"123456789abcdef0123=", true, UINT64_MAX, "="},
    };
    for (const Case& c : cases) {
        std::string_view text = c.text;
        // Starts at 1 so a failed parse is seen to store 0; failures leave text as it was, and
        // digits past 64 bits are still consumed while value stays at UINT64_MAX.
        uint64_t value = 1;
        EXPECT_EQ(GdbParseHex(text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(text, c.rest) << c.text;
    }
    std::string out;
    // Appends exactly the given number of lowercase digits, zero-padded on the left.
    GdbAppendHex(out, 0x2704, 8);
    GdbAppendHex(out, 0xAB, 2);
    EXPECT_EQ(out, "00002704ab");
}

}  // namespace
