#include <cstdio>
#include <optional>
#include <vector>

#include "common/Diagnostics.h"
#include "common/FileUtil.h"
#include "common/Md5.h"
#include "common/TerminalText.h"
#include "emulator/EmDevice.h"
#include "emulator/EmSession.h"
#include "emulator/ExternalStorage.h"
#include "emulator/hardware/MemoryRegion.h"
#include "frontend/Commands.h"
#include "frontend/Launch.h"
#include "frontend/SessionImage.h"

void CmdSaveImage(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.empty() || arguments.size() > 2) {
        env.PrintUsage();
        return;
    }
    const std::string& imagePath = arguments[0];
    // The card would be written first and the session over it.
    if (arguments.size() == 2 && SameFile(imagePath, arguments[1])) {
        std::printf("cannot save the session image and the card to the same file %s\n",
                    EscapeForTerminal(imagePath).c_str());
        return;
    }
    std::optional<int> slot = gExternalStorage.MountedCardSlot();
    if (arguments.size() == 2 && !slot) {
        std::puts("no mounted card");
        return;
    }
    // Neither file may replace the ROM, the session image or a card this session runs from with
    // something else.
    if (RefuseFileThisSessionRunsFrom(imagePath, {FileContents::Kind::kSessionImage})) return;
    if (arguments.size() == 2 && RefuseFileThisSessionRunsFrom(arguments[1], {FileContents::Kind::kCardImage, *slot})) {
        return;
    }
    // A place that can take neither file is refused before either is written, and before the save
    // is said to begin.
    for (const std::string& path : arguments) {
        if (!WriteTargetReporting(path)) return;
    }
    std::printf("saving session image to '%s'\n", EscapeForTerminal(imagePath).c_str());

    CardImage* card = nullptr;
    if (slot) {
        // The savestate names the card by the digest of what it holds now, so that launching
        // the image with --mount of the saved card finds it.
        CardImage* mounted = gExternalStorage.MountedImage(*slot);
        std::string key = Md5Hex(mounted->Data(), static_cast<uint32_t>(mounted->Size()));
        gExternalStorage.RekeyCardImage(gExternalStorage.MountedKey(*slot), key);
        if (arguments.size() == 2) card = mounted;
    }

    std::optional<std::vector<uint8_t>> bytes = EncodeRunningSession();
    if (!bytes) {
        std::puts("failed to serialize session image");
        return;
    }
    // The image and its card are one save: a card without the session that names it, or the
    // reverse, would not launch together.
    std::vector<FileToWrite> files = {{imagePath, *bytes}};
    if (card) files.push_back({arguments[1], {card->Data(), card->Size()}});
    std::vector<SaveOver> replaced;
    for (const FileToWrite& file : files) replaced.emplace_back(file.path);
    if (!WriteFilesAtomicallyReporting(files)) return;
    for (const SaveOver& over : replaced) FollowSaveOver(over);
    if (card) {
        card->MarkSaved();
        return;
    }
    // What the session alone leaves in no file: a card's changes, or a card its image named.
    std::fputs((UnsavedCardLines(CardChangesAt::kSessionWithoutCard) + CardsTheSessionImageLost(imagePath)).c_str(),
               stdout);
}
