/*
 * Checks how DecideDeviceSetup turns a request into a DeviceSetup or into no setup, and checks the
 * exact log it writes. The request holds a parsed ROM, an optional RAM size in MiB, a display
 * type, a NAND size, and a saved session's RAM size and display. The log always starts with the
 * ROM's description, then a RAM line, then any error. Matrix runs a table of rows, each with a
 * request, the expected kind, RAM and display, and the log tail, and compares them field by field.
 * The last two tests pin down WindowScale's density thresholds and WindowSizeFor's swap of width
 * and height under rotation.
 */
#include "frontend-vexo/DeviceSetup.h"

#include <gtest/gtest.h>

#include "CardHeader.h"

namespace {

// Builds a 0x400-byte image with a card header carrying the given name, company and HAL, then
// parses it. Company defaults to Palm, so most rows vary only the HAL.
RomInfo Rom(uint32_t hal, const std::string& name = "Test card", uint32_t company = kCompanyPalm) {
    return romInfoParse(RomImage(0x400, {.name = name, .company = company, .hal = hal}));
}

// The expected log of every row is this description followed by the row's tail, so the tail holds
// only what DecideDeviceSetup adds after describing the ROM.
std::string Described(const RomInfo& rom) { return DeviceDescription(rom); }

// The suffix of the unsupported-ROM message, which lists the accepted company and HAL pairs. The
// last two rows append it.
const std::string kKnownBoards = " (only HAL PvPv, or company Palm with HAL hspr or Wzqt)\n";

TEST(DeviceSetupTest, Matrix) {
    // The card variants differ only by the name "PalmCard". The table shows that name lowers the
    // E2 default RAM to 16 MiB, while E3 with the same name keeps 32 MiB.
    const RomInfo ostrel = Rom(kHalOstrel), e2 = Rom(kHalTungstenE2), e3 = Rom(kHalTungstenE3),
                  e2Card = Rom(kHalTungstenE2, "PalmCard"), e3Card = Rom(kHalTungstenE3, "PalmCard");
    // RAM is logged in bytes: 16 << 20 = 16777216 and 32 << 20 = 33554432. A successful decision
    // ends its log with a blank line.
    const std::string using16 = "using RAM size: 16777216 bytes\n\n",
                      using32 = "using RAM size: 33554432 bytes\n\n";
    // Across the rows, a rejected RAM size is logged with no "using" line, while display and NAND
    // errors follow the "using" line. A RAM size of 0 MiB counts as not given. 4096 MiB is printed
    // as 4294967296, a value beyond 32 bits.
    struct Case {
        const char* label;
        DeviceSetupRequest request;
        // nullopt means the decision must fail; the tail then ends with the error message.
        std::optional<DeviceSetup> expected;
        std::string tail;  // what follows the device description
    } cases[] = {
        {"Ostrel defaults", {.rom = ostrel},
         DeviceSetup{ArmDeviceKind::kOstrel, 32 << 20, 6}, using32},
        {"Ostrel with 8 MiB", {.rom = ostrel, .ramSizeMiB = 8},
         DeviceSetup{ArmDeviceKind::kOstrel, 8 << 20, 6}, "using RAM size: 8388608 bytes\n\n"},
        {"Ostrel with 24 MiB", {.rom = ostrel, .ramSizeMiB = 24}, std::nullopt,
         "unsupported RAM size: 25165824 bytes\n"},
        {"Ostrel with 4 MiB", {.rom = ostrel, .ramSizeMiB = 4}, std::nullopt,
         "unsupported RAM size: 4194304 bytes\n"},
        {"Ostrel with 256 MiB", {.rom = ostrel, .ramSizeMiB = 256},
         DeviceSetup{ArmDeviceKind::kOstrel, 256 << 20, 6}, "using RAM size: 268435456 bytes\n\n"},
        {"Ostrel RAM may not reach its devices", {.rom = ostrel, .ramSizeMiB = 512}, std::nullopt,
         "unsupported RAM size: 536870912 bytes\n"},
        {"RAM size counted in 64 bits", {.rom = ostrel, .ramSizeMiB = 4096}, std::nullopt,
         "unsupported RAM size: 4294967296 bytes\n"},
        {"--ram-size 0 is no option", {.rom = ostrel, .ramSizeMiB = 0},
         DeviceSetup{ArmDeviceKind::kOstrel, 32 << 20, 6}, using32},
        {"Ostrel takes any display", {.rom = ostrel, .displayType = 1},
         DeviceSetup{ArmDeviceKind::kOstrel, 32 << 20, 1}, using32},
        {"Ostrel with a NAND", {.rom = ostrel, .nandSize = 10}, std::nullopt,
         using32 + "invalid NAND size; expected 0 bytes\n"},
        {"E2 defaults", {.rom = e2, .nandSize = kPalmNandSize},
         DeviceSetup{ArmDeviceKind::kTungstenE2, 32 << 20, 5}, using32},
        {"E2 card ROM runs in 16 MiB", {.rom = e2Card, .nandSize = kPalmNandSize},
         DeviceSetup{ArmDeviceKind::kTungstenE2, 16 << 20, 5}, using16},
        {"only the E2 card ROM", {.rom = e3Card, .nandSize = kPalmNandSize},
         DeviceSetup{ArmDeviceKind::kTungstenE3, 32 << 20, 6}, using32},
        {"E2 with 16 MiB", {.rom = e2, .nandSize = kPalmNandSize, .ramSizeMiB = 16},
         DeviceSetup{ArmDeviceKind::kTungstenE2, 16 << 20, 5}, using16},
        {"E2 with 64 MiB", {.rom = e2, .nandSize = kPalmNandSize, .ramSizeMiB = 64}, std::nullopt,
         "unsupported RAM size: 67108864 bytes\n"},
        {"E2 with 320x480", {.rom = e2, .nandSize = kPalmNandSize, .displayType = 6}, std::nullopt,
         using32 + "unsupported display mode for device\n"},
        {"E3 defaults", {.rom = e3, .nandSize = kPalmNandSize},
         DeviceSetup{ArmDeviceKind::kTungstenE3, 32 << 20, 6}, using32},
        {"E3 with 320x320", {.rom = e3, .nandSize = kPalmNandSize, .displayType = 5}, std::nullopt,
         using32 + "unsupported display mode for device\n"},
        {"E3 without NAND", {.rom = e3}, std::nullopt,
         using32 + "invalid NAND size; expected 34603008 bytes\n"},
        {"session RAM size", {.rom = ostrel, .sessionRamSize = 16 << 20, .sessionDisplayType = 2},
         DeviceSetup{ArmDeviceKind::kOstrel, 16 << 20, 2}, using16},
        {"session display wins over --display",
         {.rom = ostrel, .sessionRamSize = 16 << 20, .sessionDisplayType = 2, .displayType = 8},
         DeviceSetup{ArmDeviceKind::kOstrel, 16 << 20, 2}, using16},
        {"--ram-size with a session", {.rom = ostrel, .sessionRamSize = 16 << 20, .ramSizeMiB = 16},
         std::nullopt, "cannot specify RAM size for an existing session\n"},
        {"session of a display type that does not exist",
         {.rom = ostrel, .sessionRamSize = 16 << 20, .sessionDisplayType = 9}, std::nullopt,
         using16 + "unsupported display mode for device\n"},
        {"session with an odd RAM size", {.rom = ostrel, .sessionRamSize = 12 << 20}, std::nullopt,
         "unsupported RAM size: 12582912 bytes\n"},
        {"unknown Palm HAL", {.rom = Rom(FourCC("Zzzz"))}, std::nullopt,
         "not a supported ROM: no board here runs company Palm with HAL Zzzz" + kKnownBoards},
        {"hspr of another company", {.rom = Rom(kHalTungstenE2, "x", FourCC("Sony"))}, std::nullopt,
         "not a supported ROM: no board here runs company Sony with HAL hspr" + kKnownBoards},
    };
    for (const Case& c : cases) {
        std::string log;
        // log starts empty for each row, so the comparison below covers everything this one call
        // wrote.
        std::optional<DeviceSetup> setup = DecideDeviceSetup(c.request, log);
        // The log is checked before the result, so a row with a wrong message reports that
        // mismatch even when the result also differs.
        EXPECT_EQ(log, Described(c.request.rom) + c.tail) << c.label;
        // ASSERT stops here because the lines below dereference both optionals, which is only
        // valid when both hold a value.
        ASSERT_EQ(setup.has_value(), c.expected.has_value()) << c.label;
        if (!setup) continue;
        EXPECT_EQ(setup->kind, c.expected->kind) << c.label;
        EXPECT_EQ(setup->ramSize, c.expected->ramSize) << c.label;
        EXPECT_EQ(setup->displayType, c.expected->displayType) << c.label;
    }
}

// A 64-byte all-zero ROM has no card header. Its description line is "invalid ROM", and the reason
// follows with no RAM line, so the decision ends right after the ROM is judged.
TEST(DeviceSetupTest, InvalidRomEndsStartUpAfterItsLine) {
    DeviceSetupRequest request;
    request.rom = romInfoParse(std::vector<uint8_t>(64, 0));
    std::string log;
    EXPECT_FALSE(DecideDeviceSetup(request, log));
    EXPECT_EQ(log, "invalid ROM\nnot a supported ROM: it has no card header (none at the start or any 32 KiB "
                   "boundary)\n");
}

// Normal scale is 3 up to density 100, 2 from 101 through 200, and 1 above 200. With the second
// argument true, each row expects one less, but never below 1 (72 gives 2, 216 gives 1).
TEST(DeviceSetupTest, WindowScale) {
    struct Case {
        uint16_t density;
        uint32_t normal, small;
    } cases[] = {{72, 3, 2}, {100, 3, 2}, {101, 2, 1}, {144, 2, 1}, {200, 2, 1}, {201, 1, 1}, {216, 1, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(WindowScale(c.density, false), c.normal) << c.density;
        EXPECT_EQ(WindowScale(c.density, true), c.small) << c.density;
    }
}

TEST(DeviceSetupTest, WindowSizeFollowsTheRotation) {
    // 320x320 with a silk-screen of 120 at scale 2.
    const WindowSize upright{640, 880}, turned{880, 640};
    for (uint32_t rotation : {0u, 1u, 2u, 3u, 4u}) {
        // Upright size is 320 × 2 = 640 wide and (320 + 120) × 2 = 880 high. Odd rotations swap
        // the two, and rotation 4 is expected upright like 0.
        WindowSize size = WindowSizeFor(320, 320, 120, 2, rotation);
        const WindowSize& expected = rotation % 2 ? turned : upright;
        EXPECT_EQ(size.width, expected.width) << rotation;
        EXPECT_EQ(size.height, expected.height) << rotation;
    }
}

}  // namespace
