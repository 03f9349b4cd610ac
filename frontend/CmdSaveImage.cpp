#include <cstdio>
#include <optional>

#include "common/Diagnostics.h"
#include "common/FileUtil.h"
#include "common/Md5.h"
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
        std::printf("cannot save the session image and the card to the same file %s\n", imagePath.c_str());
        return;
    }
    std::optional<int> slot = gExternalStorage.MountedCardSlot();
    if (arguments.size() == 2 && !slot) {
        std::puts("no mounted card");
        return;
    }
    std::printf("saving session image to '%s'\n", imagePath.c_str());
    // A place that can take neither file is refused before either is written.
    for (const std::string& path : arguments) {
        std::string reason;
        if (!WriteTarget(path, &reason)) {
            std::printf("failed to open %s: %s\n", path.c_str(), reason.c_str());
            return;
        }
    }

    if (slot) {
        // The savestate names the card by the digest of what it holds now, so that launching
        // the image with --mount of the saved card finds it.
        CardImage* card = gExternalStorage.MountedImage(*slot);
        std::string key = Md5Hex(card->Data(), static_cast<uint32_t>(card->Size()));
        gExternalStorage.RekeyCardImage(gExternalStorage.MountedKey(*slot), key);
    }
    if (arguments.size() == 2 && !gExternalStorage.SaveCardImage(arguments[1])) return;

    std::optional<std::vector<uint8_t>> bytes = EncodeRunningSession();
    if (!bytes) {
        std::puts("failed to serialize session image");
        return;
    }
    WriteFileAtomicallyReporting(imagePath, bytes->data(), bytes->size());
}
