/*
 * Checks how romInfoParse handles images built by RomImage: where a card header may sit, how
 * empty, short or damaged images are refused with a problem text for the user, and which fields it
 * reads back. It then runs DeviceKindOf, DeviceDescription and UnsupportedDeviceReason over pairs
 * of company and HAL, and the description of an invalid image. Every result reports the image
 * size, and an invalid one carries zero company and HAL.
 */
#include "soc/RomInfo.h"

#include <gtest/gtest.h>

#include "CardHeader.h"

namespace {

// These are the problem texts the parser gives the user. They are shared here because several
// cases expect the same one.
const std::string kNoHeader = "it has no card header (none at the start or any 32 KiB boundary)";
const std::string kUnended = "its card header is damaged (a text field has no end)";
const std::string kCut = "the file ends inside its card header";

// The header is found at offset 0 or at a 32 KiB boundary: 0x10000 is two boundaries in, while
// 0x4000 lies halfway to the first and is refused as having no header. A 32-character name or
// manufacturer leaves no room for an end, but a 31-character version fits. The size cases place
// the end of the version at byte 172.
TEST(RomInfoTest, FindsTheHeaderOnlyOnThirtyTwoKiBBoundaries) {
    struct Case {
        const char* label;
        std::vector<uint8_t> image;
        bool valid;
        std::string problem;  // what the user is told of an invalid image
    } cases[] = {
        {"at 0", RomImage(0x1000, {}), true, ""},
        {"at 0x10000 of 1 MiB", RomImage(1 << 20, {.offset = 0x10000}), true, ""},
        {"at 0x4000", RomImage(1 << 20, {.offset = 0x4000}), false, kNoHeader},
        {"empty", {}, false, "the file is empty"},
        {"eleven bytes", std::vector<uint8_t>(11, 0), false, "the file is too short to hold a card header"},
        {"no header anywhere", std::vector<uint8_t>(0x20000, 0), false, kNoHeader},
        {"name of 32 characters", RomImage(0x1000, {.name = std::string(32, 'N')}), false, kUnended},
        {"manufacturer of 32 characters", RomImage(0x1000, {.manufacturer = std::string(32, 'M')}), false,
         kUnended},
        {"version of 31 characters", RomImage(0x1000, {.version = std::string(31, 'V')}), true, ""},
        {"image ends inside the version", RomImage(140 + 20, {}), false, kCut},
        {"image ends before the HAL", RomImage(134, {}), false, kCut},
        {"image ends right after the version", RomImage(172, {}), true, ""},
    };
    for (const Case& c : cases) {
        RomInfo info = romInfoParse(c.image);
        EXPECT_EQ(info.valid, c.valid) << c.label;
        EXPECT_EQ(info.problem, c.problem) << c.label;
        // The size is reported even for an invalid image, including 0 for an empty one.
        EXPECT_EQ(info.size, c.image.size()) << c.label;
        if (!c.valid) {
            EXPECT_EQ(info.company, 0u) << c.label;
            EXPECT_EQ(info.hal, 0u) << c.label;
        }
    }
}

// The header sits at 0x8000, the first boundary after offset 0. Company and HAL come back as the
// 32-bit values that the image was built with.
TEST(RomInfoTest, ReadsTheFields) {
    RomInfo info = romInfoParse(RomImage(0x20000, {.offset = 0x8000,
                                                   .name = "PalmCard",
                                                   .manufacturer = "Palm Computing",
                                                   .version = "v. 5.4.8",
                                                   .company = kCompanyPalm,
                                                   .hal = kHalTungstenE2}));
    ASSERT_TRUE(info.valid);
    EXPECT_EQ(info.name, "PalmCard");
    EXPECT_EQ(info.manufacturer, "Palm Computing");
    EXPECT_EQ(info.version, "v. 5.4.8");
    EXPECT_EQ(info.company, 0x50616C6Du);
    EXPECT_EQ(info.hal, 0x68737072u);
    EXPECT_EQ(DeviceKindOf(info), ArmDeviceKind::kTungstenE2);
}

// HAL PvPv is enough for Ostrel whatever the company. HAL hspr needs company Palm, so the Sony
// case is unknown. In the texts, bytes that cannot be shown are written as '?', as the last two
// cases expect.
TEST(RomInfoTest, DeviceKindsAndDescriptions) {
    struct Case {
        uint32_t company;
        uint32_t hal;
        ArmDeviceKind kind;
        const char* device;
        const char* halText;
        const char* companyText;
    } cases[] = {
        {kCompanyPalm, kHalTungstenE2, ArmDeviceKind::kTungstenE2, "Tungsten E2", "hspr", "Palm"},
        {kCompanyPalm, 0x577a7174, ArmDeviceKind::kTungstenE3, "Tungsten E3 / Orvane's Stitchwing",
         "Wzqt", "Palm"},
        {FourCC("Quar"), kHalOstrel, ArmDeviceKind::kOstrel, "Ostrel paravirtualized", "PvPv", "Quar"},
        {kCompanyPalm, FourCC("Zzzz"), ArmDeviceKind::kUnknown, "unknown", "Zzzz", "Palm"},
        {FourCC("Sony"), kHalTungstenE2, ArmDeviceKind::kUnknown, "unknown", "hspr", "Sony"},
        {kCompanyPalm, 0x00414243, ArmDeviceKind::kUnknown, "unknown", "?ABC", "Palm"},
        {0x20097F41, kHalOstrel, ArmDeviceKind::kOstrel, "Ostrel paravirtualized", "PvPv", "???A"},
    };
    // Only unknown kinds get a reason, and it ends with this list of what is supported. Supported
    // kinds get an empty reason.
    const std::string known = " (only HAL PvPv, or company Palm with HAL hspr or Wzqt)";
    for (const Case& c : cases) {
        RomInfo info = romInfoParse(RomImage(0x400, {.company = c.company, .hal = c.hal}));
        ASSERT_TRUE(info.valid);
        EXPECT_EQ(DeviceKindOf(info), c.kind) << c.device;
        EXPECT_EQ(DeviceDescription(info),
                  std::string("device: ") + c.device +
                      "\ncard name: Test card\nROM version: 5.4.9\nmanufacturer: Quarvel\nHAL ID: " +
                      c.halText + "\ncompany ID: " + c.companyText + "\n");
        EXPECT_EQ(UnsupportedDeviceReason(info),
                  c.kind != ArmDeviceKind::kUnknown
                      ? ""
                      : std::string("no board here runs company ") + c.companyText + " with HAL " + c.halText + known)
            << c.device;
    }
}

// An invalid header collapses the description to a single line, and PrintDeviceDescription writes
// that same text to standard error.
TEST(RomInfoTest, InvalidRomDescription) {
    RomInfo info = romInfoParse(RomImage(0x400, {.name = std::string(32, 'N')}));
    EXPECT_EQ(DeviceDescription(info), "invalid ROM\n");
    EXPECT_EQ(DeviceKindOf(info), ArmDeviceKind::kUnknown);
    testing::internal::CaptureStderr();
    PrintDeviceDescription(info);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "invalid ROM\n");
}

}  // namespace
