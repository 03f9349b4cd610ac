// The general commands: databases, user name, resets, switching images, backups, launch.
#include <cstdio>
#include <new>
#include <optional>
#include <vector>

#include "common/DatabaseImageCheck.h"
#include "common/Diagnostics.h"
#include "common/FileUtil.h"
#include "common/TerminalText.h"
#include "emulator/DatabaseBackup.h"
#include "emulator/DatabaseInstaller.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmSession.h"
#include "emulator/ExternalStorage.h"
#include "emulator/ROMStubs.h"
#include "emulator/SystemState.h"
#include "emulator/hardware/EmHAL.h"
#include "frontend/Commands.h"
#include "frontend/FrontendContext.h"
#include "frontend/Launch.h"
#include "frontend/SessionImage.h"
#include "native/GdbStub.h"

namespace {

// Archives are told by these two spellings of the extension alone.
bool IsZipName(const std::string& path) {
    return path.size() >= 4 && (path.ends_with(".zip") || path.ends_with(".ZIP"));
}

void ResetWith(const std::vector<std::string>& arguments, cli::CommandEnvironment& env, ResetType type) {
    if (!arguments.empty()) {
        env.PrintUsage();
        return;
    }
    gSession.Reset(type);
}

}  // namespace

void CmdInstall(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.empty()) {
        env.PrintUsage();
        return;
    }
    for (const std::string& path : arguments) {
        const std::string shownPath = EscapeForTerminal(path);
        std::printf("installing '%s'...\n", shownPath.c_str());
        std::vector<uint8_t> bytes;
        std::string reason;
        static_assert(kMaxDatabaseFileSize <= UINT32_MAX, "a database's size has 32 bits");
        if (!ReadFileToBuffer(path, bytes, &reason, kMaxDatabaseFileSize)) {
            std::printf("failed to read %s: %s\n", shownPath.c_str(), reason.c_str());
            continue;
        }
        if (!IsZipName(path)) {
            InstallDatabase(static_cast<uint32_t>(bytes.size()), bytes.data());
            continue;
        }
        // Every archive and every file entry that is not installed gets a line saying why.
        ZipfileWalker archive(bytes.data(), bytes.size());
        if (!archive.ArchiveFailure().empty()) {
            std::printf("installation failed: %s\n", archive.ArchiveFailure().c_str());
            continue;
        }
        bool anyFile = false;
        for (archive.Next(); !archive.IsDone(); archive.Next()) {
            anyFile = true;
            std::printf("installing %s... ", EscapeForTerminal(archive.CurrentName()).c_str());
            if (!archive.HasCurrent()) {
                std::printf("installation failed: %s\n", archive.CurrentFailure().c_str());
                continue;
            }
            const std::vector<uint8_t>& entry = archive.CurrentData();  // the walker caps its size
            InstallDatabase(static_cast<uint32_t>(entry.size()), entry.data());
        }
        if (!anyFile) std::puts("installation failed: no files in the archive");
    }
}

void CmdSaveBackup(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    if (RefuseFileThisSessionRunsFrom(arguments[0], {FileContents::Kind::kOther})) return;
    SaveBackup(arguments[0], false);
}

void CmdSaveBackupWithRom(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    if (RefuseFileThisSessionRunsFrom(arguments[0], {FileContents::Kind::kOther})) return;
    SaveBackup(arguments[0], true);
}

void CmdSetUserName(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.empty()) {
        env.PrintUsage();
        return;
    }
    std::string name = arguments[0];
    for (size_t i = 1; i < arguments.size(); ++i) name += " " + arguments[i];
    // A name HotSync cannot hold is refused as a whole, never cut.
    if (name.size() > SystemState::kMaxUserNameLength) {
        std::printf("user name of %zu characters refused: at most %zu fit\n", name.size(),
                    SystemState::kMaxUserNameLength);
        return;
    }
    gSystemState.hotsyncUserName = name;
    if (gSession.IsCpuStopped()) {
        Log("WARNING: attempt to set hotsync name with stopped CPU");
        return;
    }
    if (gSystemState.uiInitialized && !EmHAL::SystemClockStopped()) SetHotSyncUserName(name.c_str());
}

void CmdResetSoft(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    ResetWith(arguments, env, ResetType::soft);
}

void CmdResetHard(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    ResetWith(arguments, env, ResetType::hard);
}

void CmdResetNoext(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    ResetWith(arguments, env, ResetType::noext);
}

void CmdSwitchImage(std::vector<std::string> arguments, cli::CommandEnvironment& env, void* context) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    GdbStub* stub = FrontendContext::StubOf(context);
    if (stub && stub->IsConnected()) {
        std::puts("this command is not available while a debugger is connected");
        return;
    }
    // The new file is read and checked while the running session and its cards are still
    // there: a mistyped path must not drop a card's unsaved writes.
    const std::string& path = arguments[0];
    const std::string shownPath = EscapeForTerminal(path);
    std::vector<uint8_t> bytes;
    std::string reason;
    FileIdentity identity;
    if (!ReadFileToBuffer(path, bytes, &reason, kMaxImageFileSize, &identity)) {
        std::fprintf(stderr, "unable to open %s: %s\n", shownPath.c_str(), reason.c_str());
        return;
    }
    // Everything the switch takes, and a copy of the running session to go back to, is had while
    // that session and its cards are still there: a switch short of memory changes nothing.
    // Some refusals (a savestate chunk the restore does not take) come only once the new session
    // is being built, and the switch then goes back, cards, changes and all.
    std::unique_ptr<KeptSession> running;
    std::unique_ptr<PreparedLaunch> launch;
    try {
        if (!CanLaunchImage(path, bytes, std::nullopt)) return;
        running = KeepRunningSession();
        if (running) launch = PrepareLaunch({path, identity}, std::move(bytes), std::nullopt);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "not enough memory to switch to %s: the running session continues\n",
                     shownPath.c_str());
        return;
    }
    if (!running) std::fprintf(stderr, "unable to switch to %s: the running session continues\n", shownPath.c_str());
    if (!launch) return;

    // Told once the cards are really gone.
    const std::string droppedChanges = UnsavedCardLines(CardChangesAt::kSwitchImage);
    gExternalStorage.UnmountAllCards();
    ExternalStorage::Registry cards = gExternalStorage.TakeCardRegistry();
    bool launched = false;
    try {
        launched = LaunchPrepared(*launch);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "not enough memory to start %s\n", shownPath.c_str());
    }
    if (launched) {
        std::fputs(droppedChanges.c_str(), stdout);
        TellOfCardsNotRemounted(CardsNotRemountedAt::kSwitchImage);
        if (stub) stub->SetRelocation(0);
        return;
    }
    // What the new session was to take is given back before the running one is built again.
    launch.reset();
    gExternalStorage.PutBackCardRegistry(std::move(cards));
    bool resumed = false;
    try {
        resumed = ResumeRunningSession(*running);
    } catch (const std::bad_alloc&) {
        // Said below, as any other failed return.
    }
    running.reset();
    if (resumed) {
        std::fprintf(stderr, "unable to switch to %s: the running session continues\n", shownPath.c_str());
        return;
    }
    // No session to mount them in: the cards go, and their memory with them.
    gExternalStorage.ClearCardRegistry();
    std::fputs(droppedChanges.c_str(), stdout);
    std::fprintf(stderr, "unable to switch to %s, nor to return to the running session\n", shownPath.c_str());
}

void CmdLaunch(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    if (gSystemState.uiInitialized && !gSession.IsCpuStopped()) {
        if (const uint32_t localId = RomDmFindDatabase(0, arguments[0].c_str())) {
            gPendingLaunch.localId = localId;
            gPendingLaunch.wakeRequested = true;
            std::puts("app launched successfully");
            return;
        }
    }
    std::puts("launch failed");
}
