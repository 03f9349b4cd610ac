#include <cstdio>
#include <optional>

#include "emulator/ExternalStorage.h"
#include "frontend/Commands.h"

void CmdSaveCard(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    if (!gExternalStorage.MountedCardSlot()) {
        std::puts("no mounted card");
        return;
    }
    if (gExternalStorage.SaveCardImage(arguments[0])) std::printf("successfully saved %s\n", arguments[0].c_str());
}

void WarnOfUnsavedCard() {
    if (std::optional<int> slot = gExternalStorage.SlotWithUnsavedWrites()) {
        std::printf("the card in slot %d holds changes the device made that were never saved; they are dropped "
                    "(\"save-card <image>\" saves them before quitting)\n",
                    *slot);
    }
}
