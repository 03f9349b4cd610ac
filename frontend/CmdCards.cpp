/*
 * Console commands for card images. The mount command checks a file's size against the occupied
 * slots before reading it, then opens and mounts it through gExternalStorage; unmount and
 * save-card act on whichever slot MountedCardSlot reports. UnsavedCardLines builds the warnings
 * for cards with unsaved writes, worded for the moment they are given, and WarnOfUnsavedCard
 * prints them to standard output. TellOfCardsNotRemounted reports each slot whose remount failed
 * after a session was restored. All card state lives in gExternalStorage, which these functions
 * query slot by slot from 0 up to kSlotCount.
 */
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "common/TerminalText.h"
#include "emulator/ExternalStorage.h"
#include "frontend/Commands.h"
#include "frontend/Launch.h"

// The slot check runs only when the size is known and is whole blocks: a file of exactly ten
// blocks asks OccupiedSlotFor(10). A size that cannot be read, or that is not whole blocks, goes
// straight to OpenCardImage, which then decides.
void CmdMount(std::vector<std::string> arguments, cli::CommandEnvironment& env, void*) {
    if (arguments.size() != 1) {
        env.PrintUsage();
        return;
    }
    // A card that could only be refused once read would cost its size in memory for nothing.
    std::error_code error;
    const uintmax_t size = std::filesystem::file_size(arguments[0], error);
    if (!error && size % CardImage::kBlockSize == 0) {
        if (const std::optional<int> slot = gExternalStorage.OccupiedSlotFor(size / CardImage::kBlockSize)) {
            std::fprintf(stderr, "failed to mount card %s: slot %d holds a card (\"unmount\" ejects it)\n",
                         EscapeForTerminal(arguments[0]).c_str(), *slot);
            return;
        }
    }
    // An empty key means the image was not opened, and this command prints nothing further.
    const std::string key = gExternalStorage.OpenCardImage(arguments[0]);
    if (key.empty()) return;
    if (gExternalStorage.MountCard(key)) {
        std::printf("%s mounted successfully\n", EscapeForTerminal(arguments[0]).c_str());
    }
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
    // The warning must come before RemoveCardImage, while MountedImage of the slot still shows the
    // unsaved writes; passing the slot limits it to the card being ejected.
    WarnOfUnsavedCard(CardChangesAt::kUnmount, slot);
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
    // The descriptor names this slot's card as the contents about to be written, so a path the
    // session runs from is refused unless it would get back that same card.
    if (RefuseFileThisSessionRunsFrom(arguments[0], {FileContents::Kind::kCardImage, *slot})) return;
    if (gExternalStorage.SaveCardImage(arguments[0])) {
        std::printf("successfully saved %s\n", EscapeForTerminal(arguments[0]).c_str());
    }
}

// A slot of nullopt reports every slot; a given slot reports only that one. The result is one line
// per card with unsaved writes, or an empty string when there are none. For example, kUnmount with
// slot 1 dirty gives "the card in slot 1 held changes the device made that were never saved; they
// are dropped ("save-card <image>" saves them before unmounting)".
std::string UnsavedCardLines(CardChangesAt moment, std::optional<int> slot) {
    // At quit and at a save the card is still there; the other moments have just taken it away.
    const bool stays = moment == CardChangesAt::kQuit || moment == CardChangesAt::kSessionWithoutCard;
    const std::string fate =
        moment == CardChangesAt::kSessionWithoutCard
            ? "the session just saved expects the card as it is now, which no file holds "
              "(\"save-image <image_file> <card_image_file>\" saves both together)"
            : std::string("they are dropped (\"save-card <image>\" saves them before ") +
                  (moment == CardChangesAt::kQuit ? "quitting)" : moment == CardChangesAt::kUnmount ? "unmounting)"
                                                                                                     : "switching)");
    std::string lines;
    for (int each = 0; each < ExternalStorage::kSlotCount; ++each) {
        const CardImage* card = gExternalStorage.MountedImage(each);
        if ((slot && *slot != each) || !card || !card->HasUnsavedWrites()) continue;
        lines += "the card in slot " + std::to_string(each) + (stays ? " holds" : " held") +
                 " changes the device made that were never saved; " + fate + "\n";
    }
    return lines;
}

void WarnOfUnsavedCard(CardChangesAt moment, std::optional<int> slot) {
    std::fputs(UnsavedCardLines(moment, slot).c_str(), stdout);
}

// The session check is finished over all slots before any message is printed, so a given card
// matching the restored key of slot 0 is not called different when slot 1 failed.
void TellOfCardsNotRemounted(CardsNotRemountedAt moment, const std::optional<std::string>& givenCard,
                             const std::string& givenKey) {
    // A given card that is one of the session's cards is not "different" for the other slot.
    bool givenIsTheSessions = false;
    for (int slot = 0; slot < ExternalStorage::kSlotCount; ++slot) {
        givenIsTheSessions |= !givenKey.empty() && gExternalStorage.RestoredKey(slot) == givenKey;
    }
    for (int slot = 0; slot < ExternalStorage::kSlotCount; ++slot) {
        if (!gExternalStorage.RemountFailedIn(slot)) continue;
        // After a switch the console puts the card back without a restart.
        const char* remedy = moment == CardsNotRemountedAt::kStart
                                 ? "start with --mount and the card image saved with the session to put it back"
                                 : "\"mount <image>\" of the card image saved with the session puts it back, as "
                                   "does a start with --mount and that image";
        // A card is called "differs" only when one was given, it opened with a key, and that key
        // matches no restored key; every other failed slot is reported as missing.
        if (givenCard && !givenKey.empty() && !givenIsTheSessions) {
            std::printf("the card in %s differs from the one the session was saved with in slot %d; %s\n",
                        EscapeForTerminal(*givenCard).c_str(), slot, remedy);
        } else {
            std::printf("the session was saved with a card in slot %d, which is missing; %s\n", slot, remedy);
        }
    }
}
