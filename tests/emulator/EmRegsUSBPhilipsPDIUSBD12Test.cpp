// The USB controller stand-in: two byte ports that read back what was written.
#include <gtest/gtest.h>

#include "emulator/hardware/EmRegsUSBPhilipsPDIUSBD12.h"

namespace {

constexpr emuptr kBase = EmRegsUSBPhilipsPDIUSBD12::kM500Base;

struct UsbStub : ::testing::Test {
    UsbStub() { usb.BuildHandlerTable(); }
    EmRegsUSBPhilipsPDIUSBD12 usb{kBase};
};

TEST_F(UsbStub, PortsReadBackAndTheOddBytesHaveNoRegister) {
    usb.WriteByte(kBase + 0, 0x5A);
    usb.WriteByte(kBase + 2, 0xF3);
    usb.WriteByte(kBase + 1, 0x11);
    usb.WriteByte(kBase + 3, 0x22);
    EXPECT_EQ(usb.ReadByte(kBase + 0), 0x5Au);
    EXPECT_EQ(usb.ReadByte(kBase + 2), 0xF3u);
    EXPECT_EQ(usb.ReadByte(kBase + 1), 0xFFFFFFFFu);  // the bank cuts it to the access size
    EXPECT_EQ(usb.ReadByte(kBase + 3), 0xFFFFFFFFu);
    EXPECT_TRUE(usb.ValidAddress(kBase + 2, 1));
    EXPECT_FALSE(usb.ValidAddress(kBase + 3, 1));
}

TEST_F(UsbStub, AWordReadOfTheDataPortTakesTheNextByteAsItsLowHalf) {
    usb.WriteByte(kBase + 0, 0x12);
    EXPECT_EQ(usb.ReadWord(kBase + 0), 0x1200u);
    usb.WriteWord(kBase + 0, 0xABCD);
    EXPECT_EQ(usb.ReadWord(kBase + 0), 0xABCDu);
    EXPECT_EQ(usb.ReadByte(kBase + 1), 0xFFFFFFFFu);  // the bank cuts it to the access size
}

TEST_F(UsbStub, OnlyAHardResetClearsThePorts) {
    usb.WriteByte(kBase + 0, 0x42);
    usb.WriteByte(kBase + 2, 0x43);
    usb.Reset(false);
    EXPECT_EQ(usb.ReadByte(kBase + 0), 0x42u);
    usb.Reset(true);
    EXPECT_EQ(usb.ReadByte(kBase + 0), 0x00u);
    EXPECT_EQ(usb.ReadByte(kBase + 2), 0x00u);
}

}  // namespace
