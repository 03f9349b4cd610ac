// The start-up's choice of board, RAM size, display mode and NAND size, made from the ROM's
// card header, the session being restored and the command line before anything is built.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "frontend-vexo/Options.h"
#include "soc/RomInfo.h"

inline constexpr uint64_t kMiB = 1u << 20;
inline constexpr uint64_t kPalmNandSize = 65536 * 528;  // 65,536 pages of 528 bytes
// The Ostrel board's RAM window ends where its devices start (0x20000000 to 0x30000000).
inline constexpr uint64_t kOstrelMaxRamSize = 256 * kMiB;
inline constexpr uint64_t kOstrelMinRamSize = 8 * kMiB;
inline constexpr uint8_t kDisplayTypeCount = 8;

struct DeviceSetupRequest {
    RomInfo rom = {};
    uint32_t sessionRamSize = 0;                     // 0 when starting from a ROM
    std::optional<uint8_t> sessionDisplayType = {};  // sessions only
    uint64_t nandSize = 0;                           // length of the NAND image the loader produced
    std::optional<uint32_t> ramSizeMiB = {};         // --ram-size
    std::optional<uint8_t> displayType = {};         // --display
};

struct DeviceSetup {
    ArmDeviceKind kind = ArmDeviceKind::kUnknown;
    uint32_t ramSize = 0;  // bytes
    uint8_t displayType = 0;
};

// Decides the device; `log` receives what start-up prints on standard error (the device
// description, "using RAM size: ..." or the one line that ends start-up). Nothing when start-up
// must end.
std::optional<DeviceSetup> DecideDeviceSetup(const DeviceSetupRequest& request, std::string& log);

// The display type a board starts with; the only one the Palm boards have.
uint8_t DefaultDisplayType(ArmDeviceKind kind);

// The NAND image a board expects, in bytes (0: none).
uint64_t ExpectedNandSize(ArmDeviceKind kind);

// The window's integer scale for a display of `density` dots per inch.
uint32_t WindowScale(uint16_t density, bool smallWindow);

struct WindowSize {
    uint32_t width;
    uint32_t height;
};
// The window of a display with its silk-screen below it, at `scale`, turned by `rotation`
// quarter turns counter-clockwise (the sides swap for 1 and 3).
WindowSize WindowSizeFor(uint32_t width, uint32_t height, uint32_t silkHeight, uint32_t scale,
                         uint32_t rotation);
