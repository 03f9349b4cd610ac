#include <cstdio>
#include <optional>

#include "emulator/ExternalStorage.h"
#include "frontend/Commands.h"
#include "frontend/Launch.h"

void CmdMount(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    const std::string key = gExternalStorage.OpenCardImage(arguments[0]);
    if (key.empty()) return;
    if (gExternalStorage.MountCard(key)) std::printf("%s mounted successfully\n", arguments[0].c_str());
}

void CmdUnmount(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (!arguments.empty()) {
        env.PrintUsage();
        return;
    }
    const std::optional<int> slot = gExternalStorage.MountedCardSlot();
    if (!slot) {
        std::puts("no mounted card");
        return;
    }
    std::puts(gExternalStorage.RemoveCardImage(gExternalStorage.MountedKey(*slot)) ? "card ejected successfully"
                                                                                     : "failed to eject card");
}

void CmdSaveCard(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    const std::optional<int> slot = gExternalStorage.MountedCardSlot();
    if (!slot) {
        std::puts("no mounted card");
        return;
    }
    if (RefuseFileThisSessionRunsFrom(arguments[0], {FileContents::Kind::kCardImage, *slot})) return;
    if (gExternalStorage.SaveCardImage(arguments[0])) std::printf("successfully saved %s\n", arguments[0].c_str());
}

void WarnOfUnsavedCard() {
    if (std::optional<int> slot = gExternalStorage.SlotWithUnsavedWrites()) {
        std::printf("the card in slot %d holds changes the device made that were never saved; they are dropped "
                    "(\"save-card <image>\" saves them before quitting)\n",
                    *slot);
    }
}
