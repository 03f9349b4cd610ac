/*
 * Decides the board, RAM size, display type and NAND size from the ROM, the session and the
 * command line. Each value is checked in turn, and the first failure appends one line to the log
 * and returns nothing. For the display, the session's value takes precedence over the command
 * line's. A command-line RAM size is refused when a session supplies one. Also computes the
 * window's integer scale and its pixel size.
 */
#include "frontend-vexo/DeviceSetup.h"

#include <bit>
#include <utility>

namespace {

constexpr uint64_t kTungstenE2CardRam = 16 * kMiB;  // the "PalmCard" E2 ROM runs in 16 MiB
constexpr uint64_t kDefaultRamSize = 32 * kMiB;

bool RamSizeFits(ArmDeviceKind kind, uint64_t size) {
    if (kind == ArmDeviceKind::kOstrel) {
        // Ostrel takes any power of two from 8 to 256 MiB, so 64 MiB passes and 48 MiB fails.
        // Other boards take only 16 or 32 MiB.
        return std::has_single_bit(size) && size >= kOstrelMinRamSize && size <= kOstrelMaxRamSize;
    }
    return size == 16 * kMiB || size == 32 * kMiB;
}

bool DisplayTypeFits(ArmDeviceKind kind, uint8_t type) {
    // Types run from 1 to kDisplayTypeCount. Only Ostrel may use any of them; other boards are
    // held to their default.
    if (type < 1 || type > kDisplayTypeCount) return false;
    if (kind == ArmDeviceKind::kOstrel) return true;
    return type == DefaultDisplayType(kind);
}

}  // namespace

uint8_t DefaultDisplayType(ArmDeviceKind kind) { return kind == ArmDeviceKind::kTungstenE2 ? 5 : 6; }

uint64_t ExpectedNandSize(ArmDeviceKind kind) { return IsPalmBoard(kind) ? kPalmNandSize : 0; }

std::optional<DeviceSetup> DecideDeviceSetup(const DeviceSetupRequest& request, std::string& log) {
    log += DeviceDescription(request.rom);
    DeviceSetup setup;
    setup.kind = DeviceKindOf(request.rom);
    if (setup.kind == ArmDeviceKind::kUnknown) {
        const std::string reason =
            request.rom.valid ? UnsupportedDeviceReason(request.rom) : std::string(request.rom.problem);
        log += "not a supported ROM: " + reason + "\n";
        return std::nullopt;
    }

    // In 64 bits: --ram-size 4096 must not wrap to a size that passes.
    uint64_t ramSize = request.sessionRamSize;
    if (request.ramSizeMiB) {
        if (ramSize != 0) {
            log += "cannot specify RAM size for an existing session\n";
            return std::nullopt;
        }
        ramSize = *request.ramSizeMiB * kMiB;
    }
    if (ramSize == 0) {
        // With neither a session nor --ram-size, a ROM named PalmCard on the Tungsten E2 HAL gets
        // 16 MiB and every other ROM gets 32 MiB.
        bool cardRom = request.rom.name == "PalmCard" && request.rom.hal == kHalTungstenE2;
        ramSize = cardRom ? kTungstenE2CardRam : kDefaultRamSize;
    }
    if (!RamSizeFits(setup.kind, ramSize)) {
        log += "unsupported RAM size: " + std::to_string(ramSize) + " bytes\n";
        return std::nullopt;
    }
    // The cast is exact because RamSizeFits allows at most 256 MiB.
    setup.ramSize = static_cast<uint32_t>(ramSize);
    log += "using RAM size: " + std::to_string(ramSize) + " bytes\n\n";

    // Order of precedence: the session's display type, then --display, then the board default.
    setup.displayType = request.sessionDisplayType.value_or(
        request.displayType.value_or(DefaultDisplayType(setup.kind)));
    if (!DisplayTypeFits(setup.kind, setup.displayType)) {
        log += "unsupported display mode for device\n";
        return std::nullopt;
    }

    uint64_t nandSize = ExpectedNandSize(setup.kind);
    // Palm boards need exactly kPalmNandSize bytes, 34,603,008, and other boards expect a length
    // of 0.
    if (request.nandSize != nandSize) {
        log += "invalid NAND size; expected " + std::to_string(nandSize) + " bytes\n";
        return std::nullopt;
    }
    return setup;
}

uint32_t WindowScale(uint16_t density, bool smallWindow) {
    // Up to 100 dpi scales by 3 (2 for a small window), up to 200 dpi by 2 (1 for a small window),
    // and higher densities by 1.
    if (density <= 100) return smallWindow ? 2 : 3;
    if (density <= 200) return smallWindow ? 1 : 2;
    return 1;
}

WindowSize WindowSizeFor(uint32_t width, uint32_t height, uint32_t silkHeight, uint32_t scale,
                         uint32_t rotation) {
    // The silk-screen adds to the height before scaling: a 320 by 320 display with 120 rows of
    // silk at scale 2 gives 640 by 880, swapped to 880 by 640 for rotation 1 or 3.
    WindowSize size{width * scale, (height + silkHeight) * scale};
    if (rotation % 2 == 1) std::swap(size.width, size.height);
    return size;
}
