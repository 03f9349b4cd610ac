/*
 * Checks the device table and the EmDevice wrapper built from it: unique rows, lookup by id and by
 * id string, accessors, board presence, screen layouts, region maps, CPU creation and which rows
 * accept a given ROM. Most tests walk every row of DeviceTable(), so a changed row is checked
 * against the expected sets here. The register factory and gCPU are shared by the whole process,
 * so the tests that touch them restore or release them before they end.
 */
#include "emulator/EmDevice.h"

#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmRegsFactory.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>
#include <string>
#include <vector>

namespace {

// Packs four characters big-endian into one word, the first in the top byte, so FourCC("abcd") is
// 0x61626364. Each char passes through uint8_t first so that a char with its high bit set cannot
// sign-extend over the other bytes. The fifth array element, the terminating NUL, is ignored.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

// The ids the command line accepts, in its selection order.
const char* const kCommandLineIds[] = {
    "PalmPilot", "Pilot", "PalmIIIc", "PalmV", "PalmIII", "PalmIIIe", "PalmIIIx", "PalmIIIxe",
    "PalmVx", "PalmVII", "PalmVIIEZ", "PalmVIIx", "PalmM500", "PalmM505", "PalmM515", "PalmM105",
    "PalmM100", "PalmM125", "PalmM130", "PalmI705", "PalmI710", "HandEra330", "PEG-S300",
    "PEG-S320", "PEG-T400", "PEG-N600C/N610C", "PEG-T600", "PEG-N700C/N710C", "YSX1230", "NR70",
    "PEG-S500C", "HandEra330c", "PalmM520", "Acer-S65", "Acer-S11", "Legend-P168", "PalmPacifiC"};

// Each row must have an id not seen before and a first id string. Its flags must have exactly one
// bit set, and that bit must lie in the low four bits. The table must hold 40 rows, and the listed
// ids must have no descriptor.
TEST(DeviceTable, RowsAreUniqueAndComplete) {
    std::set<int32_t> ids;
    for (const DeviceDescriptor& row : DeviceTable()) {
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
        ASSERT_NE(row.idStrings[0], nullptr);
        EXPECT_NE(row.flags & 0xF, 0u) << row.id;
        EXPECT_EQ(std::popcount(row.flags), 1) << row.id;
    }
    EXPECT_EQ(ids.size(), 40u);
    for (int32_t missing : {0, 24, 28, 31, 32, 33, 34, 47}) EXPECT_EQ(FindDeviceDescriptor(missing), nullptr);
}

// Each command-line id must resolve to a nonzero id and must be exactly the string that
// DeviceIdString gives back for that id, so an alias that resolves to a row but is not that row's
// first string fails here.
TEST(DeviceTable, EveryCommandLineIdIsAPrimaryIdString) {
    for (const char* id : kCommandLineIds) {
        EmDevice device(id);
        ASSERT_NE(device.GetID(), 0) << id;
        EXPECT_STREQ(DeviceIdString(device.GetID()), id);
    }
}

// Matching ignores case but is otherwise exact: "i710" and "I710" both give 22, while a trailing
// space, an inner space or the empty string gives 0. Each case goes through DeviceIdFromString and
// through the EmDevice string constructor, so the two must agree.
TEST(DeviceTable, IdStringLookupTakesTheFirstRowIgnoringCase) {
    struct Case {
        const char* text;
        int32_t id;
    };
    const Case cases[] = {
        {"i710", 22},     {"I710", 22},      {"PacifiC", 23},  {"PalmM130", 16},
        {"palmv", 8},     {"SUMO", 8},       {"Touchdown", 1}, {"VZDevice", 18},
        {"m525", 19},     {"Symbol1740", 27}, {"ColorDevice", 4}, {"PEG-N700C/N710C", 40},
        {"PalmI705", 21}, {"PalmV ", 0},     {"", 0},          {"Palm V", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceIdFromString(c.text), c.id) << c.text;
        EXPECT_EQ(EmDevice(c.text).GetID(), c.id) << c.text;
    }
}

TEST(DeviceTable, RowAccessors) {
    EmDevice palmV("PalmV");
    EXPECT_EQ(palmV.GetID(), 8);
    EXPECT_TRUE(palmV.SupportsEZ());
    EXPECT_FALSE(palmV.Supports68328() || palmV.SupportsVZ() || palmV.SupportsSZ());
    // MinRAMSize is in bytes: 2048 KB gives 2097152.
    EXPECT_EQ(palmV.MinRAMSize(), 2048u * 1024);
    EXPECT_EQ(palmV.HardwareID(), 0xB000u);
    EXPECT_EQ(palmV.HardwareSubID(), 2u);
    EXPECT_EQ(palmV.Descriptor().companyId, FourCC("palm"));
    EXPECT_EQ(palmV.Descriptor().halId, FourCC("sumo"));

    EmDevice pilot("Pilot");
    EXPECT_TRUE(pilot.Supports68328());
    EXPECT_EQ(pilot.HardwareSubID(), kNoHardwareSubId);
    EXPECT_EQ(EmDevice("NR70").MinRAMSize(), 16384u * 1024);

    EXPECT_TRUE(DeviceIsSZ(41));
    EXPECT_TRUE(DeviceIsSZ(46));
    EXPECT_FALSE(DeviceIsSZ(40));
    EXPECT_STREQ(DeviceIdString(30), "HandEra330c");
    EXPECT_STREQ(DeviceIdString(23), "PalmPacifiC");
}

// A model has a board while its register-factory row has a builder; the Symbol devices take the
// PalmPilot's.
TEST(DeviceTable, HasBoardFollowsTheRegisterFactory) {
    for (const DeviceDescriptor& row : DeviceTable())
        EXPECT_EQ(EmDevice(row.id).HasBoard(), EmRegsFactory::HasBoard(row.id)) << row.id;
    for (int32_t symbol : {25, 26, 27}) EXPECT_TRUE(EmDevice(symbol).HasBoard()) << symbol;

    // ReplaceBoard hands back the builder it replaced. Keeping that builder lets the test put id
    // 26's board back; otherwise the shared factory would stay without it for every later test in
    // the process.
    const EmRegsFactory::BoardBuilder palmPilot = EmRegsFactory::ReplaceBoard(26, nullptr);
    EXPECT_FALSE(EmDevice(26).HasBoard());
    EmRegsFactory::ReplaceBoard(26, palmPilot);
    EXPECT_TRUE(EmDevice(26).HasBoard());
    EXPECT_STREQ(EmDevice::NoBoardMessage(), "device has no emulated hardware");
}

TEST(DeviceTable, ScreenLayoutOfEveryRow) {
    const std::set<int32_t> big = {20, 22, 23, 37, 38, 39, 40, 41, 45};
    const std::set<int32_t> tall = {29, 30, 46};
    for (const DeviceDescriptor& row : DeviceTable()) {
        // Expected layout: 1 for the big set, 2 for the tall set, 3 for id 42 alone, and 0 for
        // every other row.
        uint32_t expected = big.count(row.id) ? 1 : tall.count(row.id) ? 2 : row.id == 42 ? 3 : 0;
        EXPECT_EQ(EmDevice(row.id).ScreenLayout(), expected) << row.id;
    }
}

TEST(DeviceTable, DeviceCarriesItsRegionMap) {
    EmDevice m505("m505");
    EXPECT_EQ(m505.GetRegionMap().GetDeviceId(), 18);
    EXPECT_EQ(m505.GetRegionMap().GetRegionSize(MemoryRegion::ram), 0x800000u);
    EXPECT_EQ(m505.GetRegionMap().GetRegionSize(MemoryRegion::framebuffer), 0x14000u);
    EXPECT_EQ(EmDevice(42).GetRegionMap().GetRegionSize(MemoryRegion::esram), 0x1A000u);
    // An id with no row gives a device whose id is 0, and an unknown name gives a map with an
    // empty RAM region.
    EXPECT_EQ(EmDevice(24).GetID(), 0);
    EXPECT_EQ(EmDevice("nothing").GetRegionMap().GetRegionSize(MemoryRegion::ram), 0u);
    for (const DeviceDescriptor& row : DeviceTable()) {
        EXPECT_EQ(EmDevice(row.id).GetRegionMap().GetDeviceId(), row.id);
    }
}

// CreateCPU returns a 68K core for each family and sets gCPU to it. Each unique_ptr is destroyed
// at the end of its iteration, and gCPU must read null after the loop, so destroying the CPU must
// clear the global.
TEST(DeviceTable, EveryFamilyGetsA68000) {
    for (const char* id : {"Pilot", "PalmV", "PalmM505", "NR70"}) {
        std::unique_ptr<EmCPU> cpu = EmDevice(id).CreateCPU(nullptr);
        ASSERT_NE(dynamic_cast<EmCPU68K*>(cpu.get()), nullptr) << id;
        EXPECT_EQ(gCPU, cpu.get());
    }
    EXPECT_EQ(gCPU, nullptr);
}

// Builds RomFacts from compact inputs: flag bit 0x10 sets supports328, 0x20 sets supportsEZ and
// 0x40 sets supportsVZ. Flags 0x30 thus gives 328 and EZ but not VZ. This helper does not set
// companyId or halId.
RomFacts Facts(uint16_t version, uint32_t flags, std::string manufacturer, uint32_t os,
               std::vector<std::string> databases = {}, bool colour = false) {
    RomFacts facts;
    facts.cardVersion = version;
    facts.supports328 = flags & 0x10;
    facts.supportsEZ = flags & 0x20;
    facts.supportsVZ = flags & 0x40;
    facts.manufacturer = std::move(manufacturer);
    facts.osVersion = os;
    facts.databases = std::move(databases);
    facts.colour = colour;
    return facts;
}

// Collects every row whose EmDevice accepts the facts, so each case states the whole set of
// accepting rows and not just one device.
std::set<int32_t> AcceptingDevices(const RomFacts& facts) {
    std::set<int32_t> accepted;
    for (const DeviceDescriptor& row : DeviceTable()) {
        if (EmDevice(row.id).SupportsRom(facts)) accepted.insert(row.id);
    }
    return accepted;
}

TEST(DeviceTable, SupportsRomOverAllRows) {
    constexpr uint32_t k328 = 0x10, kEZ = 0x20, kVZ = 0x40;
    const std::string palm = "Palm Computing";
    auto named = [](RomFacts facts, const char (&company)[5], const char (&hal)[5]) {
        facts.companyId = FourCC(company);
        facts.halId = FourCC(hal);
        return facts;
    };
    struct Case {
        const char* what;
        RomFacts facts;
        std::set<int32_t> devices;
    };
    // Each case gives the exact set of accepting rows, and an empty set means none accepts. Card
    // version 5 is matched by companyId and halId: with no flags and an unknown manufacturer it
    // still reaches 40, but with flags and no ids it reaches nothing. Version 1 reaches row 1
    // whatever its flags. For the other versions the flags, OS version, colour, manufacturer and
    // databases decide, so "m100 needs EZ" with 328 in place of EZ falls back to row 3.
    const std::vector<Case> cases = {
        {"v5 names its board", named(Facts(5, kEZ, palm, 0x30500), "palm", "sumo"), {6, 7, 8, 9}},
        {"v5 ignores everything else", named(Facts(5, 0, "x", 0), "sony", "ysmt"), {40}},
        {"v5 without ids", Facts(5, kEZ | kVZ | k328, palm, 0x30500), {}},
        {"v5 HandEra 330C", named(Facts(5, kVZ, "TRG Products", 0x30500), "trgp", "trg3"), {30}},
        {"v1 counts as 328 whatever its flags", Facts(1, 0, palm, 0x10000), {1}},
        {"v2 Palm OS 2", Facts(2, 0, palm, 0x20000), {2}},
        {"v3 328 Palm OS 3", Facts(3, k328, palm, 0x30000), {3}},
        {"v3 328 needs the flag", Facts(3, 0, palm, 0x30000), {}},
        {"Palm VII", Facts(3, k328, palm, 0x30000, {"RAM NetIF"}), {10}},
        {"ScanMgr", Facts(3, k328, palm, 0x30000, {"ScanMgr"}), {}},
        {"Palm IIIe", Facts(3, kEZ, palm, 0x30100), {5, 6, 7, 8}},
        {"Palm Vx", Facts(3, kEZ, palm, 0x30300), {6, 7, 8, 9}},
        {"Palm IIIc", Facts(3, kEZ, palm, 0x30500, {}, true), {4}},
        {"m100", Facts(3, kEZ, "anyone", 0x30500, {"cclkPalmClock"}), {13, 14}},
        {"m100 needs EZ", Facts(3, k328, palm, 0x30500, {"cclkPalmClock"}), {3}},
        {"VII EZ", Facts(3, kEZ, palm, 0x30500, {"RAM NetIFRM"}), {11}},
        {"VII EZ with both", Facts(3, kEZ, palm, 0x30500, {"RAM NetIF", "iMessenger", "TuneUp"}), {11}},
        {"VIIx", Facts(3, kEZ, palm, 0x30500, {"RAM NetIF", "iMessenger"}), {12}},
        {"HandEra 330", Facts(3, kEZ, "TRG Products", 0x30500), {29}},
        {"Sony S300", Facts(3, kEZ, "SONY Corporation", 0x30500), {35}},
        {"Sony S500C", Facts(3, kEZ, "SONY Corporation", 0x30500, {}, true), {43}},
        {"Sony N700C", Facts(4, 0, "SonyCorporation", 0x40000), {40}},
        {"Sony with VZ", Facts(4, kVZ | kEZ, "SONY Corporation", 0x40000), {35}},
        {"N700C prefix is case-sensitive", Facts(4, kVZ, "Sony", 0x40000), {40}},
        {"short manufacturer", Facts(4, kEZ, "SONY", 0x40000), {}},
    };
    for (const Case& c : cases) EXPECT_EQ(AcceptingDevices(c.facts), c.devices) << c.what;
}

}  // namespace
