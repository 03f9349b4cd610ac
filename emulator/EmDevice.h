// The emulated handheld models: the static device table and the EmDevice that names one row.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/hardware/MemoryRegion.h"

class EmCPU;
class EmCPUSession;
class RomImageParser;

// Processor family bits of DeviceDescriptor::flags.
enum : uint32_t {
    kDeviceFlag328 = 0x1,
    kDeviceFlagEZ = 0x2,
    kDeviceFlagVZ = 0x4,
    kDeviceFlagSZ = 0x8,
};

constexpr uint32_t kNoHardwareSubId = 0xFF;

// One model. Four-character codes are u32 with the characters in big-endian order.
struct DeviceDescriptor {
    int32_t id;
    const char* menuName;
    const char* idStrings[8];  // the first is the primary id string; unused slots are null
    uint32_t flags;            // processor family
    uint32_t minRamKiB;
    uint32_t hardwareId;       // shown to the OS by the processor block's ID lines
    uint32_t hardwareSubId;    // kNoHardwareSubId when the board has none
    uint32_t companyId;        // 0 = none; required of ROMs with card header version >= 5
    uint32_t halId;            // 0 = none
};

// The Palm m515: its SDRAM controller decides how its RAM is addressed, and its RAM chip
// select spans twice its RAM.
inline constexpr int32_t kPalmM515DeviceId = 19;

// Every row, in table order (the order id-string lookups walk).
std::span<const DeviceDescriptor> DeviceTable();

// The row of `id`, or null when the table has none.
const DeviceDescriptor* FindDeviceDescriptor(int32_t id);

// The id of the first row that lists `idString` (letter case ignored); 0 when none does.
int32_t DeviceIdFromString(std::string_view idString);

// The primary id string of the id's row ("PalmV" for 8); the id must have a row.
const char* DeviceIdString(int32_t id);

// Whether the id's row has the SZ flag; the id must have a row.
bool DeviceIsSZ(int32_t id);

// What the compatibility test reads of a parsed ROM image.
struct RomFacts {
    uint16_t cardVersion = 0;
    bool supports328 = false, supportsEZ = false, supportsVZ = false;
    std::string manufacturer;
    uint32_t companyId = 0, halId = 0;
    uint32_t osVersion = 0;  // 0x00MM0m0f
    bool colour = false;     // the system's colour bitmap test
    std::vector<std::string> databases;

    static RomFacts Of(const RomImageParser& rom);
    bool HasDatabase(std::string_view name) const;
};

class EmDevice {
public:
    // Id 0 when no row lists the string.
    explicit EmDevice(std::string_view idString);
    explicit EmDevice(int32_t id);

    int32_t GetID() const { return fID; }
    const MemoryRegionMap& GetRegionMap() const { return fRegionMap; }
    const DeviceDescriptor& Descriptor() const;  // the id must have a row

    bool Supports68328() const;
    bool SupportsEZ() const;
    bool SupportsVZ() const;
    bool SupportsSZ() const;
    uint32_t MinRAMSize() const;  // bytes
    uint32_t HardwareID() const;
    uint32_t HardwareSubID() const;
    // False for the models whose register blocks are not built yet (no builder in the register
    // factory's row): a launch must refuse them with NoBoardMessage() rather than start a session.
    bool HasBoard() const;
    static constexpr const char* NoBoardMessage() { return "device has no emulated hardware"; }

    // Whether a parsed ROM image fits this model.
    bool SupportsRom(const RomImageParser& rom) const;
    bool SupportsRom(const RomFacts& rom) const;

    // 0 = 160x160, 1 = 320x320, 2 = 240x320, 3 = 320x480.
    uint32_t ScreenLayout() const;

    // The device's processor, which becomes the current CPU; every model has a 68000 core.
    std::unique_ptr<EmCPU> CreateCPU(EmCPUSession* session) const;

private:
    int32_t fID;
    MemoryRegionMap fRegionMap;
};
