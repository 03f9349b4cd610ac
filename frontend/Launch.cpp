/*
 * Starts the emulated session from a file that holds either a saved session image or a raw ROM,
 * and can snapshot or rebuild the running session. PrepareLaunch reads and checks the bytes and
 * picks a device; LaunchPrepared then starts gSession and records the file in gLaunchedFile.
 * LaunchImage and LaunchImageBytes chain these two steps, while CanLaunchImage runs the same
 * checks without touching the session. Session images are restored through RestoreSession, which
 * ResumeRunningSession also uses, and RunningSessionSections feeds EncodeRunningSession and
 * KeepRunningSession. The list of files the session runs from, used to refuse saves over them, and
 * the lost-card lines are both drawn from gLaunchedFile and from the cards mounted in
 * gExternalStorage.
 */
#include "frontend/Launch.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "common/Diagnostics.h"
#include "common/FileUtil.h"
#include "common/TerminalText.h"
#include "emulator/EmDevice.h"
#include "emulator/EmSession.h"
#include "emulator/ExternalStorage.h"
#include "emulator/RomImageParser.h"
#include "emulator/hardware/EmRegsFactory.h"
#include "emulator/hardware/MemoryRegion.h"
#include "frontend/RomLaunch.h"
#include "frontend/SessionImage.h"

namespace {

// The file of the last launch that succeeded, whether it was a session image, and the slots
// whose card that image named but the restore did not find.
struct LaunchedFile {
    OpenedFile file;
    bool sessionImage = false;
    // Set slot by slot from RemountFailedIn after each successful launch. CardsTheSessionImageLost
    // clears a slot's flag once it has reported that slot.
    std::array<bool, ExternalStorage::kSlotCount> cardMissing{};
};
// The default empty path is read below as "nothing launched yet". A failed launch leaves the
// previous record in place.
LaunchedFile gLaunchedFile;

// What is wrong with bytes the ROM parser refused, for the user.
const char* RomProblem(const std::vector<uint8_t>& bytes) {
    // The card header is 256 bytes.
    if (bytes.empty()) return "the file is empty";
    // The checks run in this order so that each message names the first problem found. The size
    // limit is checked before building the parser because the parser takes a 32-bit length.
    if (bytes.size() < 256) return "the file is too short to hold a card header";
    if (bytes.size() > UINT32_MAX) return "the file is too large for a ROM";
    RomImageParser header(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (!header.ReadCardHeader()) return "it has no Palm OS card header";
    // The card header reads, but the full parse still failed.
    return "its card header leads to no storage header and heap list";
}

void SayNotARom(const std::vector<uint8_t>& bytes) {
    std::fputs("unable to read ROM --- not a valid ROM image?\n", stderr);
    std::fprintf(stderr, "not a supported ROM: %s\n", RomProblem(bytes));
}

// A copy of bytes for the session to own.
std::unique_ptr<uint8_t[]> CopyOf(std::span<const uint8_t> bytes) {
    auto copy = std::make_unique<uint8_t[]>(bytes.size());
    // memcpy is skipped for an empty span, whose data() may be null; a zero-length array is still
    // allocated.
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Images before version 4 carry RAM (and, from version 2, a 1 KiB metadata block) only; the
// legacy layout says nothing of its own, so its size tells which of the two it holds.
bool RestoreMemory(const SessionImage& image) {
    const std::span<const uint8_t> memory = image.memory;
    const uint32_t ramSize = MemoryBlock::RegionSize(MemoryRegion::ram);
    const uint32_t metadataSize = MemoryBlock::RegionSize(MemoryRegion::metadata);
    // Legacy images are told apart by size alone: memory of exactly the RAM region's size is RAM
    // only, and any other size must be RAM plus metadata. For non-legacy images, version 1 is RAM
    // only, versions 2 and 3 are RAM plus metadata, and version 4 and later go whole to
    // RestoreMemoryImage.
    const bool ramOnly = image.legacy ? memory.size() == ramSize : image.version <= 1;

    if (!image.legacy && image.version >= 4) {
        if (RestoreMemoryImage(memory.data(), memory.size())) return true;
        Log("failed to restore memory (V4)");
        return false;
    }
    if (ramOnly) {
        if (memory.size() != ramSize) {
            Log("failed to restore memory (V1)");
            return false;
        }
    } else if (memory.size() != uint64_t{ramSize} + metadataSize) {
        Log("failed to restore memory (V2)");
        return false;
    }
    // The block's own trailer stays: it describes this block's regions, and a save writes it
    // out again. The copy in the file describes nothing the block needs.
    std::memcpy(MemoryBlock::RegionPointer(MemoryRegion::ram), memory.data(), ramSize);
    return true;
}

// The session checks the device id the savestate names against the one it runs, and
// soft-resets the device when anything in it does not restore.
bool RestoreSavestate(std::span<const uint8_t> savestate) {
    return gSession.LoadSavestate(savestate.size(), savestate.data());
}

// Builds the session of a session image around `rom`, the image's ROM copied for it.
bool RestoreSession(const SessionImage& image, std::unique_ptr<uint8_t[]> rom) {
    auto fail = [] {
        std::fputs("failed to restore image\n", stderr);
        return false;
    };

    // Each step below can stop the restore, and every failure prints the same "failed to restore
    // image" after its own log line. A result of 0 from DeviceIdFromString means the id is not
    // known.
    const int32_t id = DeviceIdFromString(image.deviceId);
    if (id == 0) {
        Log("device id mismatch");
        return fail();
    }
    auto device = std::make_shared<EmDevice>(id);
    if (!device->HasBoard()) {
        Log("session device %s: %s", DeviceIdString(id), EmDevice::NoBoardMessage());
        return fail();
    }

    // The session takes ownership of `rom`. Only the size is read from image.rom, so that span may
    // point into the very array being handed over.
    if (!gSession.Initialize(device, std::move(rom), static_cast<uint32_t>(image.rom.size()))) {
        Log("failed to initialize session");
        return fail();
    }
    // Memory and savestate are both optional: an empty section is skipped, not treated as an
    // error. Memory is restored before the savestate, and cards are remounted last.
    if (!image.memory.empty() && !RestoreMemory(image)) return fail();
    if (!image.savestate.empty() && !RestoreSavestate(image.savestate)) {
        Log("failed to restore savestate");
        return fail();
    }
    gExternalStorage.RemountRestoredCards();
    return true;
}

bool RestoreSessionImageWith(const SessionImage& image, const std::optional<std::string>& deviceId,
                             std::unique_ptr<uint8_t[]> rom) {
    std::puts("restoring session image");
    // If --device-id was given, it must match the image's id exactly; otherwise the image's own id
    // is used.
    if (deviceId && *deviceId != image.deviceId) {
        std::fprintf(stderr, "device ID %s does not match session ID %s\n", deviceId->c_str(),
                     EscapeForTerminal(image.deviceId).c_str());
        return false;
    }
    return RestoreSession(image, std::move(rom));
}

}  // namespace

// The image keeps its ROM bytes, and the session gets a copy of them.
bool RestoreSessionImage(const SessionImage& image, const std::optional<std::string>& deviceId) {
    return RestoreSessionImageWith(image, deviceId, CopyOf(image.rom));
}

namespace {

// The running session's sections, its savestate just saved (they point into the session);
// nothing after the line saying why the savestate failed.
std::optional<SessionImageSections> RunningSessionSections() {
    // The returned spans point into the running session's ROM, memory block and savestate buffer,
    // so they stay valid only until the session changes. That is why EncodeRunningSession encodes
    // them at once and KeepRunningSession copies them.
    const uint8_t* romImage = gSession.GetRomImage();
    EmAssert(romImage);
    if (!gSession.SaveSavestate()) {
        Log("failed to save savestate");
        return std::nullopt;
    }
    const Savestate& state = gSession.GetSavestate();
    return SessionImageSections{DeviceIdString(gSession.GetDevice()->GetID()),
                                {romImage, gSession.GetRomSize()},
                                {MemoryBlock::Data(), MemoryBlock::Size()},
                                {state.GetBuffer(), state.GetBufferSize()}};
}

}  // namespace

std::optional<std::vector<uint8_t>> EncodeRunningSession() {
    const std::optional<SessionImageSections> sections = RunningSessionSections();
    if (!sections) return std::nullopt;
    return EncodeSessionImage(*sections);
}

std::unique_ptr<KeptSession> KeepRunningSession() {
    const std::optional<SessionImageSections> sections = RunningSessionSections();
    if (!sections) return nullptr;
    // Every section is copied, so the kept session does not depend on the buffers of any session
    // that runs later.
    auto kept = std::make_unique<KeptSession>();
    kept->deviceId = sections->deviceId;
    kept->rom = CopyOf(sections->rom);
    kept->romSize = static_cast<uint32_t>(sections->rom.size());
    kept->memory.assign(sections->memory.begin(), sections->memory.end());
    kept->savestate.assign(sections->savestate.begin(), sections->savestate.end());
    return kept;
}

bool ResumeRunningSession(KeptSession& kept) {
    // The sections as a session image of the version "save-image" writes would give them.
    SessionImage image;
    // Describes a non-legacy image at the current version, so RestoreMemory takes whichever path
    // that version selects.
    image.version = kSessionImageVersion;
    image.deviceId = kept.deviceId;
    image.rom = {kept.rom.get(), kept.romSize};
    image.memory = kept.memory;
    image.savestate = kept.savestate;
    // kept.rom moves into the session, so a KeptSession no longer holds a ROM after it has been
    // resumed once.
    return RestoreSession(image, std::move(kept.rom));
}

bool LaunchImage(const std::string& path, const std::optional<std::string>& deviceId) {
    std::vector<uint8_t> bytes;
    std::string reason;
    FileIdentity identity;
    // kMaxImageFileSize caps the read. The file's identity travels with the path so that
    // FilesThisSessionRunsFrom can name the file later.
    if (!ReadFileToBuffer(path, bytes, &reason, kMaxImageFileSize, &identity)) {
        std::fprintf(stderr, "unable to open %s: %s\n", EscapeForTerminal(path).c_str(), reason.c_str());
        return false;
    }
    return LaunchImageBytes({path, identity}, std::move(bytes), deviceId);
}

bool CanLaunchImage(const std::string& path, const std::vector<uint8_t>& bytes,
                    const std::optional<std::string>& deviceId) {
    // Makes the same checks as PrepareLaunch and RestoreSession, up to choosing a device and its
    // board, but never touches gSession. A refusal here therefore leaves the running session as it
    // is.
    if (StartsAsSessionImage(bytes)) {
        SessionImage image;
        std::string reason;
        if (!ReadSessionImage(bytes, image, &reason)) {
            std::fprintf(stderr, "%s is a damaged session image: %s\n", EscapeForTerminal(path).c_str(),
                         reason.c_str());
            return false;
        }
        if (deviceId && *deviceId != image.deviceId) {
            std::fprintf(stderr, "device ID %s does not match session ID %s\n", deviceId->c_str(),
                         EscapeForTerminal(image.deviceId).c_str());
            return false;
        }
        const int32_t id = DeviceIdFromString(image.deviceId);
        if (id == 0 || !EmDevice(id).HasBoard()) {
            Log("session device %s: %s", EscapeForTerminal(image.deviceId).c_str(),
                id == 0 ? "unknown device" : EmDevice::NoBoardMessage());
            std::fputs("failed to restore image\n", stderr);
            return false;
        }
        return true;
    }
    RomImageParser rom(bytes.data(), static_cast<uint32_t>(bytes.size()));
    // The size test comes first in the condition, so Parse never runs on a file too large for the
    // parser's 32-bit length.
    if (bytes.size() > UINT32_MAX || !rom.Parse()) {
        SayNotARom(bytes);
        return false;
    }
    std::shared_ptr<EmDevice> device = ChooseDeviceForRom(rom, deviceId);
    if (!device) return false;
    if (!EmRegsFactory::HasBoard(device->GetID())) {
        Log("unable to start the session: %s", EmDevice::NoBoardMessage());
        return false;
    }
    return true;
}

std::unique_ptr<PreparedLaunch> PrepareLaunch(const OpenedFile& file, std::vector<uint8_t> bytes,
                                              const std::optional<std::string>& deviceId) {
    auto launch = std::make_unique<PreparedLaunch>();
    launch->file = file;
    launch->deviceId = deviceId;
    launch->bytes = std::move(bytes);
    launch->sessionImage = StartsAsSessionImage(launch->bytes);
    if (launch->sessionImage) {
        std::string reason;
        if (!ReadSessionImage(launch->bytes, launch->image, &reason)) {
            std::fprintf(stderr, "%s is a damaged session image: %s\n", EscapeForTerminal(file.path).c_str(),
                         reason.c_str());
            return nullptr;
        }
        // For a session image, the launch keeps `bytes`; only the ROM section is copied out for
        // the session to own.
        launch->rom = CopyOf(launch->image.rom);
        return launch;
    }
    const std::vector<uint8_t>& rom = launch->bytes;
    RomImageParser parser(rom.data(), static_cast<uint32_t>(rom.size()));
    if (rom.size() > UINT32_MAX || !parser.Parse()) {
        SayNotARom(rom);
        return nullptr;
    }
    PrintRomInfo(parser);
    launch->device = ChooseDeviceForRom(parser, deviceId);
    if (!launch->device) return nullptr;
    std::printf("using device: %s\n", DeviceIdString(launch->device->GetID()));
    launch->rom = CopyOf(rom);
    launch->romSize = static_cast<uint32_t>(rom.size());
    // The ROM has already been copied, so swapping with an empty vector frees the file buffer now;
    // clear() would keep its capacity.
    std::vector<uint8_t>().swap(launch->bytes);
    return launch;
}

bool LaunchPrepared(PreparedLaunch& launch) {
    // launch.rom moves into the session on either path, so a PreparedLaunch can be launched only
    // once.
    const bool launched =
        launch.sessionImage ? RestoreSessionImageWith(launch.image, launch.deviceId, std::move(launch.rom))
                            : gSession.Initialize(launch.device, std::move(launch.rom), launch.romSize);
    if (launched) {
        // Only a success replaces the record. Each slot's flag is read from gExternalStorage right
        // after the launch.
        gLaunchedFile = {launch.file, launch.sessionImage, {}};
        for (int slot = 0; slot < ExternalStorage::kSlotCount; ++slot) {
            gLaunchedFile.cardMissing[slot] = gExternalStorage.RemountFailedIn(slot);
        }
    }
    return launched;
}

bool LaunchImageBytes(const OpenedFile& file, std::vector<uint8_t> bytes, const std::optional<std::string>& deviceId) {
    std::unique_ptr<PreparedLaunch> launch = PrepareLaunch(file, std::move(bytes), deviceId);
    return launch && LaunchPrepared(*launch);
}

std::vector<FileInUse> FilesThisSessionRunsFrom() {
    std::vector<FileInUse> files;
    // An empty path means no launch has succeeded yet. A card mounted without a source path is
    // skipped in the same way.
    if (!gLaunchedFile.file.path.empty()) {
        const FileContents::Kind kind =
            gLaunchedFile.sessionImage ? FileContents::Kind::kSessionImage : FileContents::Kind::kRom;
        files.push_back(StartFileInUse(gLaunchedFile.file, kind));
    }
    for (int slot = 0; slot < ExternalStorage::kSlotCount; ++slot) {
        const CardImage* card = gExternalStorage.MountedImage(slot);
        if (!card || card->Source().path.empty()) continue;
        files.push_back({card->Source(), {FileContents::Kind::kCardImage, slot},
                         "the image of the card mounted in slot " + std::to_string(slot)});
    }
    return files;
}

bool RefuseFileThisSessionRunsFrom(const std::string& target, const FileContents& saving) {
    return RefuseFileInUse(FilesThisSessionRunsFrom(), target, saving);
}

void FollowSaveOver(const SaveOver& over) {
    // Passes the launched file, and the source of each mounted card, to `over`.
    over.Follow(gLaunchedFile.file);
    for (int slot = 0; slot < ExternalStorage::kSlotCount; ++slot) {
        if (CardImage* card = gExternalStorage.MountedImage(slot)) over.Follow(card->Source());
    }
}

std::string CardsTheSessionImageLost(const std::string& target) {
    // Produces lines only when the save targets the same session image the session was launched
    // from.
    if (!gLaunchedFile.sessionImage || !gLaunchedFile.file.Is(target)) return {};
    std::string lines;
    for (int slot = 0; slot < ExternalStorage::kSlotCount; ++slot) {
        // Each slot is reported only once, because its flag is cleared as its line is written. For
        // example, if slot 1's card was missing and the slot is still empty, the first save over
        // the image gives one line and the next save gives none. If a card was mounted into slot 1
        // in the meantime, no line is given and the flag stays set.
        if (!gLaunchedFile.cardMissing[slot] || gExternalStorage.MountedImage(slot)) continue;
        gLaunchedFile.cardMissing[slot] = false;
        lines += EscapeForTerminal(target) + " no longer holds the card it was saved with in slot " +
                 std::to_string(slot) +
                 ", which is missing; \"mount <image>\" of that card's image and this save again put it back\n";
    }
    return lines;
}
