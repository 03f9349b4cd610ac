// Device identification of quarvel-vexo: there is no device table; the Palm OS card header in
// the NOR image names the company and the HAL, and they decide the board.
#pragma once

#include <cstdint>
#include <span>
#include <string>

// What the card header of a NOR image says.
struct RomInfo {
    uint32_t size = 0;  // length of the image examined
    bool valid = false;  // a complete card header was found
    std::string name;
    std::string manufacturer;
    std::string version;
    uint32_t company = 0;  // four-character code, 0 when invalid
    uint32_t hal = 0;      // four-character code, 0 when invalid
    const char* problem = "";  // why the image is invalid, for the user; empty when valid
};

constexpr uint32_t FourCC(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) << 24 | uint32_t(uint8_t(code[1])) << 16 |
           uint32_t(uint8_t(code[2])) << 8 | uint32_t(uint8_t(code[3]));
}

inline constexpr uint32_t kCardHeaderSignature = 0xFEEDBEEF;
inline constexpr uint32_t kCardHeaderSpacing = 0x8000;  // headers sit on 32 KiB boundaries
inline constexpr uint32_t kCompanyPalm = FourCC("Palm");
inline constexpr uint32_t kHalTungstenE2 = FourCC("hspr");
inline constexpr uint32_t kHalTungstenE3 = FourCC("Wzqt");
inline constexpr uint32_t kHalOstrel = FourCC("PvPv");

// The boards quarvel-vexo builds; the numbers are the device kinds of session images.
enum class ArmDeviceKind : uint32_t {
    kTungstenE2 = 0,  // Palm, HAL hspr
    kTungstenE3 = 1,  // Palm, HAL Wzqt
    kOstrel = 2,      // HAL PvPv, any company: the paravirtualised board
    kUnknown = 0xFFFFFFFF,
};

// Finds the card header at offset 0, 0x8000, 0x10000, ... and reads it.
RomInfo romInfoParse(std::span<const uint8_t> image);

ArmDeviceKind DeviceKindOf(const RomInfo& info);
bool IsPalmBoard(ArmDeviceKind kind);

// Four characters, most significant byte first; a byte outside 33-126 shows as '?'.
// The little-endian 32-bit word at `offset`; the caller has checked that four bytes are there.
uint32_t ReadLittleEndian32(std::span<const uint8_t> bytes, uint64_t offset);

std::string FourCCText(uint32_t code);

// Why a valid card header names no board quarvel-vexo builds; empty when it names one.
std::string UnsupportedDeviceReason(const RomInfo& info);

// The start-up's lines about the device ("invalid ROM" for an invalid header), each ended by
// a line end; PrintDeviceDescription writes them to standard error.
std::string DeviceDescription(const RomInfo& info);
void PrintDeviceDescription(const RomInfo& info);
