/*
 * Checks and loads start-up inputs. PrepareDevice loads the command line's image, settles the
 * device setup from it and the options, then reads the SD card image if one is named. A card's
 * size is judged by SdCardSizeProblem twice: once from the size on disk and once from the bytes
 * read. DecideCardAfterRestore matches the card's MD5 name against the restored device's.
 */
#include "frontend-vexo/Startup.h"

#include <cinttypes>
#include <cstdio>
#include <filesystem>

#include "common/FileUtil.h"
#include "common/Md5.h"
#include "common/TerminalText.h"

namespace {

// Prints on standard output and returns true only for an unacceptable size.
bool ReportSdCardSizeProblem(uint64_t size, const std::string& source) {
    const std::string problem = SdCardSizeProblem(size);
    if (problem.empty()) return false;
    std::printf("sd card image %s %s\n", EscapeForTerminal(source).c_str(), problem.c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

// An empty result means acceptable; the first failing check, in this order, is the one reported.
std::string SdCardSizeProblem(uint64_t size) {
    // A card of no sectors has nothing a device could mount.
    if (size == 0) return "is empty";
    char text[120];
    if (size % kSdSectorSize != 0) {
        std::snprintf(text, sizeof text, "has bad size: %" PRIu64 " bytes is not a whole number of %u-byte sectors",
                      size, unsigned(kSdSectorSize));
        return text;
    }
    if (size > kMaxSdImageSize) {
        std::snprintf(text, sizeof text, "has bad size: %" PRIu64 " bytes is more than a card holds (at most %" PRIu64 ")",
                      size, kMaxSdImageSize);
        return text;
    }
    return {};
}

bool SdCardFileSizeFits(const std::string& path) {
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(path, error);
    // A size that cannot be queried passes, leaving the read to report the error.
    return error || !ReportSdCardSizeProblem(size, path);
}

std::optional<SdCardFile> ReadSdCardImage(const std::string& path, std::string& unreadable) {
    unreadable.clear();
    if (!SdCardFileSizeFits(path)) return std::nullopt;
    SdCardFile card;
    uint64_t size = 0;
    FileIdentity identity;
    if (!ReadFileToBlock(path, card.data, size, &unreadable, kMaxSdImageSize, &identity) ||
        !RoomBesideKeptFile(size, &unreadable)) {
        return std::nullopt;
    }
    // Checked again because the file can change between the size query and the read.
    if (ReportSdCardSizeProblem(size, path)) return std::nullopt;
    card.sectors = static_cast<uint32_t>(size / kSdSectorSize);
    // This hex MD5 is the name DecideCardAfterRestore compares.
    card.name = Md5Hex(card.data.get(), static_cast<uint32_t>(size));
    card.source = {path, identity};
    return card;
}

std::optional<SdCardFile> ReadSdCardImage(const std::string& path) {
    std::string reason;
    std::optional<SdCardFile> card = ReadSdCardImage(path, reason);
    // An empty reason means a size problem was already printed.
    if (!card && !reason.empty()) {
        std::fprintf(stderr, "unable to open %s: %s\n", EscapeForTerminal(path).c_str(), reason.c_str());
        std::fflush(stderr);
    }
    return card;
}

CardAfterRestore DecideCardAfterRestore(bool deviceHasCard, std::string_view deviceCardName,
                                        const std::optional<SdCardFile>& card) {
    constexpr size_t kNameLength = 32;
    // A device without a card gets the given one inserted; with a card, it is remounted only when
    // the first 32 name characters match, and otherwise removed.
    if (!deviceHasCard) return card ? CardAfterRestore::kInsert : CardAfterRestore::kNothing;
    if (!card || deviceCardName.substr(0, kNameLength) != std::string_view(card->name).substr(0, kNameLength)) {
        return CardAfterRestore::kRemove;
    }
    return CardAfterRestore::kRemount;
}

std::optional<PreparedDevice> PrepareDevice(const Options& options) {
    if (options.mips == 0) {
        std::fputs("MIPS must be finite\n", stderr);
        return std::nullopt;
    }
    PreparedDevice device;
    if (!sessionImageLoad(options, device.image)) return std::nullopt;

    DeviceSetupRequest request;
    request.rom = device.image.romInfo;
    request.sessionRamSize = device.image.ramSize;
    request.sessionDisplayType = device.image.displayType;
    request.nandSize = device.image.nand.size();
    request.ramSizeMiB = options.ramSizeMiB;
    request.displayType = options.displayType;
    std::string log;
    // The log is printed whether or not a setup results.
    std::optional<DeviceSetup> setup = DecideDeviceSetup(request, log);
    std::fputs(log.c_str(), stderr);
    std::fflush(stderr);
    if (!setup) return std::nullopt;
    device.setup = *setup;

    if (options.sd) {
        device.card = ReadSdCardImage(*options.sd);
        if (!device.card) return std::nullopt;
    }
    return device;
}
