/*
 * Tracks which files the running session was started from and which file the mounted SD card came
 * from, builds the SoC from a prepared device, and saves sessions. RecordStartFiles and
 * InstallSdCard fill the state that RefuseFileThisSessionRunsFrom checks before a save, and
 * FollowSaveOver passes a replaced path to that state afterwards. BuildSoc installs the card,
 * creates the board, copies RAM and restores the savestate, then settles the card against what the
 * restored state expects. SaveSession refuses clashing paths, probes both targets, names the card
 * by its MD5 and writes the session and card together.
 */
#include "frontend-vexo/Emulator.h"

#include <cstdio>
#include <cstring>

#include "common/FileUtil.h"
#include "common/Md5.h"
#include "common/TerminalText.h"
#include "frontend-vexo/SessionImage.h"
#include "soc/SdCard.h"
#include "soc/SocPV.h"
#include "soc/SocPXA.h"

namespace {

// The file the card in the SD card store was read from.
OpenedFile gSdCardSource;
// The files of RecordStartFiles.
std::vector<FileInUse> gStartFiles;
// The session image named an SD card that the restore did not find, and the session image
// still does (it was not saved over since).
bool gSessionCardMissing = false;

// After "failed to remount SD card": whether the card is missing or `givenCard` (the --sd file)
// differs from it, and what puts it back.
void TellOfCardNotRemounted(const std::string* givenCard) {
    constexpr char kRemedy[] = "start with --sd and the card image saved with the session to put it back";
    if (givenCard) {
        std::fprintf(stderr, "the card in %s differs from the one the session was saved with; %s\n",
                     EscapeForTerminal(*givenCard).c_str(), kRemedy);
    } else {
        std::fprintf(stderr, "the session was saved with an SD card, which is missing; %s\n", kRemedy);
    }
}

// Whether a save to `path` replaces the session image the session was started from.
bool SavesOverTheStartSessionImage(const std::string& path) {
    // Only the first entry can be a session image, because RecordStartFiles pushes the ROM or
    // session file before any NAND file.
    return !gStartFiles.empty() && gStartFiles.front().contents.kind == FileContents::Kind::kSessionImage &&
           gStartFiles.front().file.Is(path);
}

void SettleCard(SoC& soc) {
    // Cleared first so that only a restore that ends by removing the card leaves it set.
    gSessionCardMissing = false;
    const SdCardImage& store = sdCardImage();
    std::optional<SdCardFile> card;
    // Only the stored card's sectors, name and source are passed on; the data field is left empty.
    if (store.data) card = SdCardFile{{}, store.sectors, store.name, gSdCardSource};
    switch (DecideCardAfterRestore(soc.cardInserted != 0, soc.cardName, card)) {
        case CardAfterRestore::kNothing: break;
        case CardAfterRestore::kInsert:
            soc.cardInserted = 1;
            soc.InsertCard();
            break;
        case CardAfterRestore::kRemount: soc.RemountCard(); break;
        // The restored state expected a card that is missing or different. The SoC drops it, the
        // store is emptied, and the given card's path is named only when a card was in the store.
        case CardAfterRestore::kRemove:
            soc.RemoveCard();
            soc.cardInserted = 0;
            std::fputs("failed to remount SD card\n", stderr);
            TellOfCardNotRemounted(card ? &gSdCardSource.path : nullptr);
            sdCardImageSet(0, nullptr, nullptr);
            gSessionCardMissing = true;
            break;
    }
}

}  // namespace

void RecordStartFiles(const LoadedImage& image) {
    gStartFiles.clear();
    // An image with no path adds nothing. Otherwise the file is recorded as a session image or a
    // ROM, and any NAND file follows it.
    if (!image.file.path.empty()) {
        gStartFiles.push_back(StartFileInUse(image.file, image.session ? FileContents::Kind::kSessionImage
                                                                       : FileContents::Kind::kRom));
    }
    if (image.nandFile) gStartFiles.push_back(StartFileInUse(*image.nandFile, FileContents::Kind::kNandImage));
}

std::vector<FileInUse> FilesThisSessionRunsFrom() {
    std::vector<FileInUse> files = gStartFiles;
    // The card source is listed only while a card is in the store and it was read from a named
    // file.
    if (sdCardImage().data && !gSdCardSource.path.empty()) {
        files.push_back({gSdCardSource, {FileContents::Kind::kCardImage}, "the image of the mounted SD card"});
    }
    return files;
}

bool RefuseFileThisSessionRunsFrom(const std::string& target, const FileContents& saving) {
    return RefuseFileInUse(FilesThisSessionRunsFrom(), target, saving);
}

void FollowSaveOver(const SaveOver& over) {
    for (FileInUse& file : gStartFiles) over.Follow(file.file);
    over.Follow(gSdCardSource);
}

void InstallSdCard(SdCardFile&& card) {
    // The store takes the card's data and name, and the source is kept for later refusals and
    // FollowSaveOver.
    sdCardImageSet(card.sectors, std::move(card.data), card.name.c_str());
    gSdCardSource = card.source;
}

void WarnOfUnsavedSdCard(CardChangesAt moment) {
    const SdCardImage& card = sdCardImage();
    // Silent when no card is mounted or nothing has changed since its last save.
    if (!card.data || !card.unsaved) return;
    const char* tail = "";
    switch (moment) {
        case CardChangesAt::kQuit:
            tail = "holds changes the device made that were never saved; they are dropped "
                   "(\"save-sd <card image>\" saves them before quitting)";
            break;
        case CardChangesAt::kUnmount:
            tail = "held changes the device made that were never saved; they are dropped "
                   "(\"save-sd <card image>\" saves them before unmounting)";
            break;
        case CardChangesAt::kSessionWithoutCard:
            tail = "holds changes the device made that were never saved; the session just saved expects the "
                   "card as it is now, which no file holds (\"save-session <session file> <card image>\" saves "
                   "both together)";
            break;
    }
    std::printf("the SD card mounted from %s %s\n", EscapeForTerminal(gSdCardSource.path).c_str(), tail);
    std::fflush(stdout);
}

std::unique_ptr<SoC> BuildSoc(PreparedDevice& device) {
    if (device.card) InstallSdCard(std::move(*device.card));
    LoadedImage& image = device.image;
    std::unique_ptr<SoC> soc;
    if (device.setup.kind == ArmDeviceKind::kOstrel) {
        soc = std::make_unique<SocPV>(device.setup.displayType, device.setup.ramSize, image.nor.data(),
                                      uint32_t(image.nor.size()));
    } else {
        // Every non-Ostrel board other than the E3 is built as an E2.
        uint32_t boardKind = device.setup.kind == ArmDeviceKind::kTungstenE3 ? kPxaBoardE3 : kPxaBoardE2;
        soc = SocPXA::Create(boardKind, device.setup.ramSize, image.nor.data(), uint32_t(image.nor.size()),
                             image.nand.data(), uint32_t(image.nand.size()), kPxa255);
        if (!soc) return nullptr;
        // Swapping with an empty vector releases the NAND buffer's capacity, which clear would
        // keep.
        std::vector<uint8_t>().swap(image.nand);
    }

    if (!image.memory.empty()) {
        // A RAM image larger than the board's memory ends the build. A smaller one fills only the
        // start of memory.
        if (soc->memoryImage.size < image.memory.size()) {
            std::fputs("RAM size mismatch\n", stderr);
            return nullptr;
        }
        std::memcpy(soc->memoryImage.data, image.memory.data(), image.memory.size());
        std::vector<uint8_t>().swap(image.memory);
    }
    // A failed restore only prints a line: the SoC is still returned and its card settled.
    if (!soc->Load(image.savestate.size(), image.savestate.data())) {
        std::fputs("failed to restore savestate\n", stderr);
    }
    std::vector<uint8_t>().swap(image.savestate);
    SettleCard(*soc);
    return soc;
}

bool SaveSession(SoC& soc, const std::string& path, const std::optional<std::string>& cardPath) {
    // Saving both to one path would let one file overwrite the other, so this is checked before
    // anything else.
    if (cardPath && SameFile(path, *cardPath)) {
        std::printf("cannot save the session and the SD card to the same file %s\n", EscapeForTerminal(path).c_str());
        std::fflush(stdout);
        return false;
    }
    SdCardImage& card = sdCardImage();
    // Neither file may replace the ROM, the NAND, the session image or the card this session runs
    // from with something else.
    if (RefuseFileThisSessionRunsFrom(path, {FileContents::Kind::kSessionImage})) return false;
    if (cardPath && card.data && RefuseFileThisSessionRunsFrom(*cardPath, {FileContents::Kind::kCardImage})) {
        return false;
    }
    // A place that can take neither file is refused before either is written.
    std::string reason, reached;
    if (!WriteTarget(path, &reason, &reached)) {
        std::printf("failed to write session to %s: %s\n", NameThroughLinks(path, reached).c_str(), reason.c_str());
        std::fflush(stdout);
        return false;
    }
    if (cardPath && card.data && !WriteTarget(*cardPath, &reason, &reached)) {
        std::printf("failed to write SD image to %s: %s\n", NameThroughLinks(*cardPath, reached).c_str(),
                    reason.c_str());
        std::fflush(stdout);
        return false;
    }
    const uint64_t cardBytes = uint64_t(card.sectors) * kSdSectorSize;
    if (card.data) {
        // The card's name becomes the MD5 of its whole contents, cut to kSdCardNameLength
        // characters and terminated.
        std::string name = Md5Hex(card.data.get(), uint32_t(cardBytes));
        std::strncpy(card.name, name.c_str(), kSdCardNameLength);
        card.name[kSdCardNameLength] = 0;
    }
    if (!soc.Save()) {
        std::puts("failed to save state");
        std::fflush(stdout);
        return false;
    }
    const Savestate& state = soc.SavestateBuffer();
    SessionSnapshot snapshot;
    snapshot.deviceKind = soc.GetDeviceKind();
    snapshot.displayType = soc.GetDisplayType();
    snapshot.ramSize = soc.ramSize;
    snapshot.nor = {soc.rom->image, soc.rom->length};
    // Only PXA boards have a NAND to store; for other boards snapshot.nand keeps its default.
    if (auto* pxa = dynamic_cast<SocPXA*>(&soc)) snapshot.nand = {pxa->Nand().image.get(), size_t(kNandImageSize)};
    snapshot.memory = {soc.memoryImage.data, size_t(soc.memoryImage.size)};
    snapshot.savestate = {state.GetBuffer(), state.GetBufferSize()};
    // The session names the card it was saved with: both files are written, or neither.
    std::optional<FileToWrite> cardFile;
    if (cardPath && card.data) cardFile = FileToWrite{*cardPath, {card.data.get(), size_t(cardBytes)}};
    // Both targets are recorded before writing, but FollowSaveOver runs for them only after
    // SaveSessionImage succeeds.
    std::vector<SaveOver> replaced = {SaveOver(path)};
    if (cardFile) replaced.emplace_back(cardFile->path);
    if (!SaveSessionImage(path, snapshot, cardFile ? &*cardFile : nullptr)) return false;
    for (const SaveOver& over : replaced) FollowSaveOver(over);
    // If the card was written, its unsaved mark clears. If a card path was given but no card is
    // mounted, that is reported. If no card path was given, a warning appears when the mounted
    // card has unsaved changes.
    if (cardFile) {
        card.unsaved = false;
    } else if (cardPath) {
        std::printf("no SD card mounted; %s was not written\n", EscapeForTerminal(*cardPath).c_str());
        std::fflush(stdout);
    } else {
        WarnOfUnsavedSdCard(CardChangesAt::kSessionWithoutCard);
    }
    // A session image restored without its card names it until it is saved over without it.
    if (gSessionCardMissing && !card.data && SavesOverTheStartSessionImage(path)) {
        gSessionCardMissing = false;
        std::printf("%s no longer holds the SD card it was saved with, which is missing; \"mount <image>\" of that "
                    "card's image and this save again put it back\n",
                    EscapeForTerminal(path).c_str());
        std::fflush(stdout);
    }
    return true;
}
