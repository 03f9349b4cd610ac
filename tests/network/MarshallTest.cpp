// NetLib structures in emulated memory: byte layouts read into host form and written back.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "SessionTestSupport.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmMemory.h"
#include "network/Marshall.h"

namespace {

// Guest address of the scratch area; SetUp zeroes 0x1000 bytes from here, which covers every
// offset used below (the farthest is kBlock + 0x400 for three bytes).
constexpr emuptr kBlock = 0x4000;

// Copies count bytes of guest memory at `at` into a host vector, so whole byte layouts can be
// compared in one expectation.
std::vector<uint8_t> Bytes(emuptr at, size_t count) {
    std::vector<uint8_t> bytes(count);
    EmMemReadBlock(bytes.data(), at, count);
    return bytes;
}

class MarshallTest : public SessionTest {
protected:
    // Each test starts from a booted Palm V session at idle with the scratch area zeroed, so bytes
    // a test does not write read as 0.
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
        Enter(kIdle);
        std::vector<uint8_t> zero(0x1000, 0);
        EmMemWriteBlock(kBlock, zero.data(), zero.size());
    }
};

// A guest socket address is 16 bytes: a big-endian family word and 14 data bytes. Reading keeps
// INET port and address in network order in sa_data, turns family 0's port and address into
// host-order values, and copies any other family's bytes as they are; writing back reverses this.
TEST_F(MarshallTest, SocketAddressesReadAndWriteBack) {
    struct Case {
        const char* name;
        std::vector<uint8_t> guest;  // 16 bytes
        std::vector<uint8_t> hostData;  // the first 6 bytes of sa_data
        uint16_t family;
    };
    // Worked example for the first case: bytes 0,2 give family 2, bytes 0,0x50 port 80, and
    // 10,0,0,1 the address; network order is kept, so sa_data starts 0,0x50,10,0,0,1.
    const std::vector<Case> cases = {
        {"INET 10.0.0.1:80", {0, 2, 0, 0x50, 10, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0x50, 10, 0, 0, 1}, 2},
        {"unspecified", {0, 0, 0x12, 0x34, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}, {0x34, 0x12, 4, 3, 2, 1}, 0},
        {"other family", {0, 7, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, {1, 2, 3, 4, 5, 6}, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EmMemWriteBlock(kBlock, c.guest.data(), c.guest.size());
        sockaddr host;
        ReadGuestSockAddr(kBlock, host);
        EXPECT_EQ(host.sa_family, c.family);
        // For family 0 the expected bytes are built from host-order values, so the check holds on
        // either byte order; on a little-endian host they equal the case's hostData.
        EXPECT_EQ(std::vector<uint8_t>(host.sa_data, host.sa_data + 6), c.family == 0 ? [&] {
            // Taken as the big-endian values, kept in host order.
            uint16_t port = 0x1234;
            uint32_t address = 0x01020304;
            std::vector<uint8_t> bytes(6);
            std::memcpy(bytes.data(), &port, 2);
            std::memcpy(bytes.data() + 2, &address, 4);
            return bytes;
        }() : c.hostData);
        // The 0xCC fill shows exactly which bytes the write-back touches.
        std::vector<uint8_t> cleared(16, 0xCC);
        EmMemWriteBlock(kBlock, cleared.data(), cleared.size());
        WriteGuestSockAddr(kBlock, host);
        // Family 7 writes back all 16 bytes; families 0 and 2 write only the family word, port and
        // address, 8 bytes.
        size_t written = c.family == 7 ? 16 : 8;
        EXPECT_EQ(Bytes(kBlock, written), std::vector<uint8_t>(c.guest.begin(), c.guest.begin() + written));
    }
    sockaddr inet;
    ReadGuestSockAddr(kBlock - 16, inet);  // zeroed: unspecified
    // MakeInetSockAddr takes host-order address and port and stores the port in network order, as
    // the last check shows; InetAddressOf and InetPortOf give host-order values back.
    inet = MakeInetSockAddr(0x0A000001, 80);
    EXPECT_EQ(InetAddressOf(inet), 0x0A000001u);
    EXPECT_EQ(InetPortOf(inet), 80u);
    EXPECT_EQ(reinterpret_cast<sockaddr_in&>(inet).sin_port, htons(80));
}

// A NetIOParamType at kBlock: addrP, addrLen, iov, iovLen, accessRights, accessRightsLen.
void WriteParam(emuptr addrP, uint16_t addrLen, emuptr iov, uint16_t iovLen, emuptr rights, uint16_t rightsLen) {
    // The block is packed big-endian with no padding: longs at 0, 6 and 12, words at 4, 10 and 16,
    // 18 bytes in all.
    EmMemWriteLong(kBlock, addrP);
    EmMemWriteWord(kBlock + 4, addrLen);
    EmMemWriteLong(kBlock + 6, iov);
    EmMemWriteWord(kBlock + 10, iovLen);
    EmMemWriteLong(kBlock + 12, rights);
    EmMemWriteWord(kBlock + 16, rightsLen);
}

TEST_F(MarshallTest, IOParamBlocksRoundTrip) {
    constexpr emuptr kAddr = kBlock + 0x100, kIov = kBlock + 0x200, kBuf0 = kBlock + 0x300, kRights = kBlock + 0x400;
    const std::vector<uint8_t> address = {0, 2, 0x1F, 0x90, 127, 0, 0, 1};
    EmMemWriteBlock(kAddr, address.data(), address.size());
    EmMemWriteBlock(kBuf0, "hello", 5);
    EmMemWriteBlock(kRights, "\x01\x02\x03", 3);
    // Two vector entries: 5 bytes at kBuf0, and 9 bytes with no buffer.
    EmMemWriteLong(kIov, kBuf0);
    EmMemWriteWord(kIov + 4, 5);
    EmMemWriteLong(kIov + 6, 0);
    EmMemWriteWord(kIov + 10, 9);
    WriteParam(kAddr, 8, kIov, 2, kRights, 3);

    HostIOParam host;
    ReadGuestIOParam(kBlock, host);
    ASSERT_TRUE(host.hasAddress);
    ASSERT_EQ(host.address.size(), 8u);
    uint16_t family;
    std::memcpy(&family, host.address.data(), 2);
    EXPECT_EQ(family, 2u);  // host order
    ASSERT_EQ(host.iov.size(), 2u);
    EXPECT_EQ(host.iov[0].buffer, std::vector<uint8_t>({'h', 'e', 'l', 'l', 'o'}));
    // An entry without a buffer is kept with present false and its length, and still counts in
    // TotalLength: 5 + 9 = 14.
    EXPECT_FALSE(host.iov[1].present);
    EXPECT_EQ(host.iov[1].bufLen, 9u);
    EXPECT_EQ(host.TotalLength(), 14u);
    EXPECT_EQ(host.accessRights, std::vector<uint8_t>({1, 2, 3}));

    // bufLen shrinks to 4 while the buffer holds 5 bytes: write-back copies only bufLen bytes, so
    // "worl" replaces "hell", the last 'o' of "hello" stays, and the entry's length word becomes
    // 4.
    host.iov[0].buffer = {'w', 'o', 'r', 'l', 'd'};
    host.iov[0].bufLen = 4;
    WriteBackGuestIOParam(kBlock, host);
    EXPECT_EQ(Bytes(kAddr, 8), address);  // family 2 big-endian again
    EXPECT_EQ(Bytes(kBuf0, 5), std::vector<uint8_t>({'w', 'o', 'r', 'l', 'o'}));
    EXPECT_EQ(EmMemReadWord(kIov + 4), 4u);
    EXPECT_EQ(Bytes(kRights, 3), std::vector<uint8_t>({1, 2, 3}));
    // Write-back leaves the host vector empty.
    EXPECT_TRUE(host.iov.empty());
}

TEST_F(MarshallTest, IOParamEdgeLengths) {
    constexpr emuptr kAddr = kBlock + 0x100;
    // No address, no vector, no access rights.
    WriteParam(0, 8, 0, 0, 0, 0);
    HostIOParam host;
    ReadGuestIOParam(kBlock, host);
    EXPECT_FALSE(host.hasAddress);
    EXPECT_TRUE(host.iov.empty());
    EXPECT_FALSE(host.hasAccessRights);
    WriteBackGuestIOParam(kBlock, host);

    // An address length of 0 or 1 still leaves room for the family word.
    for (uint16_t addrLen : {0, 1}) {
        SCOPED_TRACE(addrLen);
        const std::vector<uint8_t> guest = {0, 2, 0xAA, 0xBB};
        EmMemWriteBlock(kAddr, guest.data(), guest.size());
        WriteParam(kAddr, addrLen, 0, 0, 0, 0);
        ReadGuestIOParam(kBlock, host);
        ASSERT_EQ(host.address.size(), 2u);
        uint16_t family;
        std::memcpy(&family, host.address.data(), 2);
        EXPECT_EQ(family, 2u);
        WriteBackGuestIOParam(kBlock, host);
        EXPECT_EQ(Bytes(kAddr, 4), guest);
    }
}

TEST_F(MarshallTest, StringsBuffersAndOutParameters) {
    // SetupStack reads the parameters from the stack at SP in signature order: the word libRefNum
    // at 0x3000, then the three pointers as longs at 0x3002, 0x3006 and 0x300A.
    EmSubroutine sub("Err", "UInt16 libRefNum, Char *nameP, void *bufP, UInt16 *countP");
    // 13 bytes include the terminating NUL that MarshalledString stops at.
    EmMemWriteBlock(kBlock + 0x100, "host.example", 13);
    EmMemWriteBlock(kBlock + 0x200, "\x09\x08\x07", 3);
    auto place = [&](emuptr name, emuptr buf, emuptr count) {
        gSession.GetCPU()->SetSP(0x3000);
        EmMemWriteWord(0x3000, 0);
        EmMemWriteLong(0x3002, name);
        EmMemWriteLong(0x3006, buf);
        EmMemWriteLong(0x300A, count);
        sub.SetupStack(false, false);
    };
    place(kBlock + 0x100, kBlock + 0x200, kBlock + 0x300);
    MarshalledString name(sub, "nameP");
    ASSERT_NE(name.Get(), nullptr);
    EXPECT_STREQ(name.Get(), "host.example");
    MarshalledBuffer buffer(sub, "bufP", 3);
    EXPECT_EQ(std::vector<uint8_t>(buffer.Get(), buffer.Get() + buffer.Length()), std::vector<uint8_t>({9, 8, 7}));
    MarshalledOutParam count(sub, "countP");
    // countP is a UInt16 pointer, so Write stores a big-endian word there.
    count.Write(0x1234);
    EXPECT_EQ(EmMemReadWord(kBlock + 0x300), 0x1234u);

    // With null pointers the string and buffer give nullptr, and the out parameter writes nothing.
    place(0, 0, 0);
    MarshalledString none(sub, "nameP");
    EXPECT_EQ(none.Get(), nullptr);
    MarshalledBuffer noBuffer(sub, "bufP", 3);
    EXPECT_EQ(noBuffer.Get(), nullptr);
    MarshalledOutParam noCount(sub, "countP");
    noCount.Write(0x5678);  // no address: nothing is written
}

TEST_F(MarshallTest, GuestRamHoldsOnlyRangesInsideTheRam) {
    // GuestRamHolds is true only when [address, address + length) lies inside gRAM; a zero length
    // holds even at the register page, but one byte there does not.
    const emuptr end = gRAM.start + gRAM.size;
    struct Case {
        emuptr address;
        uint64_t length;
        bool holds;
    };
    // The 64-bit length keeps sums like 0xFFFFFFF0 + 0x20 and 0 + 2^32 from wrapping, so both fail
    // instead of seeming to fit.
    const Case cases[] = {
        {0x4000, 0, true},          {0x4000, 0x100, true},       {end - 4, 4, true},
        {end - 4, 5, false},        {0xFFFFF000, 0, true},        {0xFFFFF000, 1, false},  // registers
        {0x10C00000, 4, false},     {0xFFFFFFF0, 0x20, false},    {0, 0x1'0000'0000, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GuestRamHolds(c.address, c.length), c.holds) << std::hex << c.address << " + " << c.length;
    }
}

TEST_F(MarshallTest, EveryOptionFallsIntoOneClass) {
    struct Case {
        uint16_t level, option;
        NetOptionClass kind;
    };
    // The class depends on level and option together: 0x0080 is linger only at level 0xFFFF, bytes
    // at level 0 and integer at levels 6 and 7; 0x2001 is local at 0xFFFF but boolean at level 7.
    const Case cases[] = {
        {0xFFFF, 0x2001, NetOptionClass::local},   {0xFFFF, 0x2002, NetOptionClass::local},
        {0xFFFF, 0x0080, NetOptionClass::linger},  {0, 0x0080, NetOptionClass::bytes},
        {0, 1, NetOptionClass::bytes},             {6, 1, NetOptionClass::boolean},
        {6, 2, NetOptionClass::integer},           {6, 0x0080, NetOptionClass::integer},
        {0xFFFF, 0x0008, NetOptionClass::boolean}, {0xFFFF, 0x1001, NetOptionClass::integer},
        {0xFFFF, 0x1008, NetOptionClass::integer}, {0xFFFF, 0x1009, NetOptionClass::boolean},
        {7, 0x0080, NetOptionClass::integer},      {7, 0x2001, NetOptionClass::boolean},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClassOfOption(c.level, c.option), c.kind) << std::hex << c.level << "/" << c.option;
    }
}

}  // namespace
