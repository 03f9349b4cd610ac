/*
 * Describes each emulated handheld model in one static table of DeviceDescriptor rows and answers
 * questions about a model by finding its row. Free functions look rows up by numeric id or by id
 * string, and EmDevice keeps only an id and a region map, reading everything else from its row
 * through Descriptor() on each call. SupportsRom decides whether a ROM fits a model from a
 * RomFacts snapshot of the parsed image, so the test can run without a parser. Descriptor() and
 * the functions built on RowOf assert that the id has a row, so id 0 must be screened out before
 * they are called.
 */
#include "emulator/EmDevice.h"

#include "common/Diagnostics.h"
#include "emulator/RomImageParser.h"
#include "emulator/hardware/EmCPU68K.h"
#include "emulator/hardware/EmRegsFactory.h"

#include <cctype>

namespace {

// Packs four characters into a u32 with the first in the top byte, so "abcd" becomes 0x61626364;
// only the first four characters are used and the terminator is ignored.
constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

// Short aliases so that each table row fits on one line.
constexpr uint32_t k328 = kDeviceFlag328, kEZ = kDeviceFlagEZ, kVZ = kDeviceFlagVZ, kSZ = kDeviceFlagSZ;
constexpr uint32_t kNone = kNoHardwareSubId;

// Lookups by id string take the first row that matches, so the order matters ("i710" is 22).
constexpr DeviceDescriptor kDevices[] = {
    {1, "Pilot", {"Pilot", "Pilot1000", "Pilot5000", "TD", "Touchdown"}, k328, 1024, 0xF000, kNone, 0, 0},
    {2, "PalmPilot", {"PalmPilot", "PalmPilotPersonal", "PalmPilotProfessional", "Striker"}, k328, 1024, 0, kNone, 0, 0},
    {3, "Palm III", {"PalmIII", "Rocky"}, k328, 2048, 0xE000, kNone, FourCC("palm"), FourCC("rcky")},
    {4, "Palm IIIc", {"PalmIIIc", "Austin", "ColorDevice"}, kEZ, 8192, 0x9000, kNone, FourCC("palm"), FourCC("astn")},
    {5, "Palm IIIe", {"PalmIIIe", "Robinson"}, kEZ, 2048, 0xD000, 0, 0, 0},
    {6, "Palm IIIx", {"PalmIIIx", "Brad"}, kEZ, 4096, 0xD000, 0, FourCC("palm"), FourCC("sumo")},
    {7, "Palm IIIxe", {"PalmIIIxe"}, kEZ, 8192, 0xD000, 0, FourCC("palm"), FourCC("sumo")},
    {8, "Palm V", {"PalmV", "Razor", "Sumo"}, kEZ, 2048, 0xB000, 2, FourCC("palm"), FourCC("sumo")},
    {9, "Palm Vx", {"PalmVx", "Cobra"}, kEZ, 8192, 0xB000, 4, FourCC("palm"), FourCC("sumo")},
    {10, "Palm VII", {"PalmVII", "Jerry", "Eleven"}, k328, 2048, 0xC000, kNone, 0, 0},
    {11, "Palm VII (EZ)", {"PalmVIIEZ", "Bonanza"}, kEZ, 2048, 0x6000, 0, 0, 0},
    {12, "Palm VIIx", {"PalmVIIx", "Octopus"}, kEZ, 8192, 0x6000, 0, 0, 0},
    {13, "Palm m100", {"PalmM100", "m100", "Calvin"}, kEZ, 2048, 0x5000, 0, FourCC("palm"), FourCC("clvn")},
    {14, "Palm m105", {"PalmM105", "m105"}, kEZ, 8192, 0x5000, 0, FourCC("palm"), FourCC("clvn")},
    {15, "Palm m125", {"PalmM125", "m120", "m125", "m110", "m115", "JV", "Stu"}, kVZ, 8192, 0xFF, kNone, FourCC("palm"), FourCC("vstu")},
    {16, "Palm m130", {"PalmM130", "m130", "Hobbes", "PalmM130"}, kVZ, 8192, 0xFF, kNone, FourCC("palm"), FourCC("vhbs")},
    {17, "Palm m500", {"PalmM500", "m500", "Tornado"}, kVZ, 8192, 0xFF, kNone, FourCC("palm"), FourCC("vtrn")},
    {18, "Palm m505", {"PalmM505", "m505", "EmeraldCity", "VZDevice"}, kVZ, 8192, 0xFF, kNone, FourCC("palm"), FourCC("ecty")},
    {19, "Palm m515", {"PalmM515", "m515", "PalmM525", "m525", "Lighthouse", "GatorReef"}, kVZ, 16384, 0xFF, kNone, FourCC("palm"), FourCC("vlit")},
    {20, "Palm m520", {"PalmM520", "m520"}, kVZ, 16384, 0xFF, kNone, FourCC("palm"), FourCC("sfgo")},
    {21, "Palm i705", {"PalmI705", "i705", "Everest", "PalmI705"}, kVZ, 8192, 0xFF, kNone, FourCC("palm"), FourCC("skyw")},
    {22, "Palm i710", {"PalmI710", "i710", "AtlantiC"}, kVZ, 16384, 0xFF, kNone, FourCC("palm"), FourCC("atlc")},
    {23, "PalmPacifiC", {"PalmPacifiC", "i710", "PacifiC"}, kVZ, 16384, 0xFF, kNone, FourCC("palm"), FourCC("atlc")},
    {25, "Symbol 1500", {"Symbol1500"}, k328, 2048, 0xE000, kNone, 0, 0},
    {26, "Symbol 1700", {"Symbol1700"}, k328, 2048, 0xE000, kNone, 0, 0},
    {27, "Symbol 1740", {"Symbol1740"}, k328, 2048, 0xE000, kNone, 0, 0},
    {29, "HandEra 330", {"HandEra330"}, kVZ, 8192, 0x1, 1, FourCC("trgp"), FourCC("trg2")},
    {30, "HandEra 330C", {"HandEra330c"}, kVZ, 16384, 0x1, 1, FourCC("trgp"), FourCC("trg3")},
    {35, "PEG-S300 series", {"PEG-S300"}, kEZ, 8192, 0, 0, 0, 0},
    {36, "PEG-S320 series", {"PEG-S320"}, kVZ, 8192, 0, 0, FourCC("sony"), FourCC("nasc")},
    {37, "PEG-T400 series", {"PEG-T400"}, kVZ, 8192, 0, 0, FourCC("sony"), FourCC("vnce")},
    {38, "PEG-N600C/N610C series", {"PEG-N600C/N610C"}, kVZ, 8192, 0, 0, FourCC("sony"), FourCC("ystn")},
    {39, "PEG-T600 series", {"PEG-T600"}, kVZ, 8192, 0, 0, FourCC("sony"), FourCC("mdna")},
    {40, "PEG-N700C/N710C series", {"PEG-N700C/N710C"}, kVZ, 8192, 0, 0, FourCC("sony"), FourCC("ysmt")},
    {41, "YSX1230 series", {"YSX1230"}, kSZ, 16384, 0, 0, FourCC("sony"), FourCC("npls")},
    {42, "NR70 series", {"NR70"}, kSZ, 16384, 0, 0, FourCC("sony"), FourCC("rdwd")},
    {43, "PEG-S500C series", {"PEG-S500C"}, kEZ, 8192, 0, 0, 0, 0},
    {45, "Acer S65", {"Acer-S65"}, kVZ, 16384, 0, 0, FourCC("acer"), FourCC("colr")},
    {44, "Acer S11", {"Acer-S11"}, kVZ, 16384, 0, 0, FourCC("acer"), FourCC("momo")},
    {46, "Legend P168", {"Legend-P168"}, kSZ, 16384, 0, 0, FourCC("lgnd"), FourCC("p168")},
};

// Strings of different lengths never match. Each character goes through unsigned char before
// tolower, because a negative char value passed to tolower is undefined.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

// Callers must pass an id that has a row; the assertion catches ids such as 0 or 24 that the table
// lacks.
const DeviceDescriptor& RowOf(int32_t id) {
    const DeviceDescriptor* row = FindDeviceDescriptor(id);
    EmAssert(row);
    return *row;
}

}  // namespace

std::span<const DeviceDescriptor> DeviceTable() { return kDevices; }

const DeviceDescriptor* FindDeviceDescriptor(int32_t id) {
    for (const DeviceDescriptor& row : kDevices) {
        if (row.id == id) return &row;
    }
    return nullptr;
}

// Rows are walked in table order and each row's slots in order, so the first listing wins: "i710"
// gives 22 even though row 23 lists it too. An empty string matches no row, because no slot holds
// an empty string.
int32_t DeviceIdFromString(std::string_view idString) {
    for (const DeviceDescriptor& row : kDevices) {
        // Unused slots are null and are skipped.
        for (const char* candidate : row.idStrings) {
            if (candidate && EqualsIgnoringCase(candidate, idString)) return row.id;
        }
    }
    return 0;
}

const char* DeviceIdString(int32_t id) { return RowOf(id).idStrings[0]; }

bool DeviceIsSZ(int32_t id) { return (RowOf(id).flags & kDeviceFlagSZ) != 0; }

// The region map is built from the caller's string as given, even when no row lists it and the id
// becomes 0.
EmDevice::EmDevice(std::string_view idString)
    : fID(DeviceIdFromString(idString)), fRegionMap(idString) {}

// An id without a row becomes 0, and its region map then gets an empty string instead of asserting
// in DeviceIdString.
EmDevice::EmDevice(int32_t id)
    : fID(FindDeviceDescriptor(id) ? id : 0), fRegionMap(fID ? DeviceIdString(fID) : "") {}

const DeviceDescriptor& EmDevice::Descriptor() const { return RowOf(fID); }

bool EmDevice::Supports68328() const { return (Descriptor().flags & kDeviceFlag328) != 0; }
bool EmDevice::SupportsEZ() const { return (Descriptor().flags & kDeviceFlagEZ) != 0; }
bool EmDevice::SupportsVZ() const { return (Descriptor().flags & kDeviceFlagVZ) != 0; }
bool EmDevice::SupportsSZ() const { return (Descriptor().flags & kDeviceFlagSZ) != 0; }
// The table holds KiB, so a row with 2048 gives 2097152 bytes.
uint32_t EmDevice::MinRAMSize() const { return Descriptor().minRamKiB * 1024; }
uint32_t EmDevice::HardwareID() const { return Descriptor().hardwareId; }
uint32_t EmDevice::HardwareSubID() const { return Descriptor().hardwareSubId; }
bool EmDevice::HasBoard() const { return EmRegsFactory::HasBoard(fID); }

// Copies only what SupportsRom reads; databases keep just their names, in the parser's order.
RomFacts RomFacts::Of(const RomImageParser& rom) {
    RomFacts facts;
    facts.cardVersion = rom.CardVersion();
    facts.supports328 = rom.Supports328();
    facts.supportsEZ = rom.SupportsEZ();
    facts.supportsVZ = rom.SupportsVZ();
    facts.manufacturer = rom.CardManufacturer();
    facts.companyId = rom.CompanyId();
    facts.halId = rom.HalId();
    facts.osVersion = rom.GetOsVersion();
    facts.colour = rom.HasColorBitmap();
    for (const RomDatabase& database : rom.Databases()) facts.databases.push_back(database.name);
    return facts;
}

bool RomFacts::HasDatabase(std::string_view name) const {
    for (const std::string& database : databases) {
        if (database == name) return true;
    }
    return false;
}

bool EmDevice::SupportsRom(const RomImageParser& rom) const { return SupportsRom(RomFacts::Of(rom)); }

// Returns false for every model the switch below does not name, unless the ROM takes the
// card-version-5 path.
bool EmDevice::SupportsRom(const RomFacts& rom) const {
    const DeviceDescriptor& row = Descriptor();

    // From card header version 5 on, a ROM names the board it was built for.
    if (rom.cardVersion >= 5) {
        // A row with a zero company or HAL id never accepts such a ROM, however the ROM's own ids
        // read.
        return row.companyId != 0 && row.halId != 0 && row.companyId == rom.companyId &&
               row.halId == rom.halId;
    }

    // Either network interface database counts.
    const bool hasNetIF = rom.HasDatabase("RAM NetIF") || rom.HasDatabase("RAM NetIFRM");
    // Card headers up to version 2 predate the processor flags; all such ROMs run on the 328.
    const bool rom328 = rom.cardVersion > 2 ? rom.supports328 : true;
    const bool colour = rom.colour;

    // Each processor flag set on the row must be matched by the ROM's flag; a row with no flags
    // would pass these gates.
    if ((row.flags & kDeviceFlag328) && !rom328) return false;
    if ((row.flags & kDeviceFlagEZ) && !rom.supportsEZ) return false;
    if ((row.flags & kDeviceFlagVZ) && !rom.supportsVZ) {
        // The HandEra 330 and the N700C ROMs do not announce the VZ they run on.
        if (row.id != 29 && row.id != 40) return false;
    }

    const std::string& manufacturer = rom.manufacturer;
    // An exact match of the whole manufacturer string, so trailing characters make it false.
    const bool palm = manufacturer == "Palm Computing";
    // Compared as a number in the 0x00MM0m0f layout: 0x30100 is major 3, minor 1, fix 0.
    const uint32_t version = rom.osVersion;
    const bool clock = rom.HasDatabase("cclkPalmClock");
    const bool scanMgr = rom.HasDatabase("ScanMgr");
    // A prefix test: a manufacturer of 16 or more characters that begins with these 16 matches,
    // and a shorter one never does.
    const bool sony16 = manufacturer.compare(0, 16, "SONY Corporation") == 0;

    // Several cases share one test, so a ROM can fit more than one model; each model answers only
    // for itself.
    switch (row.id) {
        // Major version 1 or lower: 0x1FFFF is the highest value with major 1.
        case 1: return version <= 0x1FFFF && palm;
        case 2: return palm && version >= 0x20000 && version <= 0x2FFFF;
        case 3: return palm && version > 0x2FFFF && !scanMgr && !hasNetIF;
        case 4: return palm && !clock && colour && !hasNetIF;
        case 5: return palm && !clock && !colour && !hasNetIF && version == 0x30100;
        case 6:
        case 7:
        case 8: return palm && !clock && !colour && !hasNetIF;
        // Greater than 0x302FF means major 3 minor 3 or later, or any major above 3.
        case 9: return palm && !clock && !colour && !hasNetIF && version > 0x302FF;
        case 10: return palm && version > 0x2FFFF && !scanMgr && hasNetIF;
        // Accepted when the messenger database is absent, or when it is present together with the
        // TuneUp database; case 12 takes the opposite pairing.
        case 11: {
            const bool messenger = rom.HasDatabase("iMessenger");
            return palm && hasNetIF && !colour && (!messenger || rom.HasDatabase("TuneUp"));
        }
        case 12:
            return palm && hasNetIF && rom.HasDatabase("iMessenger") && !rom.HasDatabase("TuneUp") &&
                   !colour;
        // Only the clock database is tested here; the processor gate above still applies.
        case 13:
        case 14: return clock;
        case 29: return manufacturer == "TRG Products";
        case 35: return sony16 && !colour;
        // A looser test than sony16: any manufacturer starting with these four characters, in this
        // letter case.
        case 40: return manufacturer.starts_with("Sony");
        case 43: return sony16 && colour;
        default: return false;
    }
}

// The values follow the header's scheme; ids not listed, including ids without a row, report
// layout 0.
uint32_t EmDevice::ScreenLayout() const {
    switch (fID) {
        case 20: case 22: case 23: case 37: case 38: case 39: case 40: case 41: case 45: return 1;
        case 29: case 30: case 46: return 2;
        case 42: return 3;
        default: return 0;
    }
}

std::unique_ptr<EmCPU> EmDevice::CreateCPU(EmCPUSession* session) const {
    std::unique_ptr<EmCPU> result;
    // Every row in the table carries one of these four flags, so any id that has a row gets a
    // 68000 core.
    if (Descriptor().flags & (kDeviceFlag328 | kDeviceFlagEZ | kDeviceFlagVZ | kDeviceFlagSZ)) {
        result = std::make_unique<EmCPU68K>(session);
    }
    EmAssert(result);
    return result;
}
