// The card images the user opened, keyed by the MD5 of their contents, and the two card slots
// of the device. Slot 0 is the SD/MMC slot of Palm devices, slot 1 the memory-stick slot of
// Sony devices; the device's card-slot answer decides which slot takes a card.
//
// Images live in memory from OpenCardImage until RemoveCardImage or ClearCardRegistry; a slot
// holds a plain pointer to an image the registry owns. Nothing is written back to a file until
// the user saves the card. Main thread only.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/Savestate.h"
#include "emulator/CardImage.h"

class ExternalStorage {
public:
    static constexpr int kSlotCount = 2;
    static constexpr size_t kMaxKeyLength = 32;

    // Reads the file and registers it under the MD5 of its bytes, with the file as its source
    // (its name and identity); returns the key, or an empty key after "unable to open card " or
    // "failed to register card " and the path on stderr (with ": " and CardSizeProblem's answer
    // when the size alone rules the file out).
    std::string OpenCardImage(const std::string& path);
    // Why no card slot takes an image of `size` bytes (empty when one may): answered from the
    // size alone, so that a file of the wrong size is refused before it is read and hashed.
    // While a device runs, its own slots are asked.
    static std::string CardSizeProblem(uintmax_t size);
    // Mounts a registered image in the first slot whose device answer accepts it; on failure
    // prints "failed to mount card" and unregisters the image.
    bool MountCard(const std::string& key);
    // The slot MountCard would choose for an image of `blocks` blocks when a card is in it
    // already (MountCard then fails), so that a mount can be refused before the file is read.
    std::optional<int> OccupiedSlotFor(uint64_t blocks) const;
    // Unmounts the image from its slot (telling the device) and unregisters it. Keys here are
    // taken by value: callers pass MountedKey(), which changes underneath them.
    bool RemoveCardImage(std::string key);
    // Empties both slots, slot 0 first; the registry keeps the images.
    void UnmountAllCards();
    void ClearCardRegistry();
    // ClearCardRegistry that hands the images over instead of dropping them, for a caller that
    // may have to put them back (a switch of session that fails after the session was given up).
    using Registry = std::unordered_map<std::string, std::shared_ptr<CardImage>>;
    Registry TakeCardRegistry();
    // Replaces the registry; the slots stay empty until RemountRestoredCards.
    void PutBackCardRegistry(Registry registry);

    // The slot the card commands act on: 1 when it holds a card, else 0 when it does.
    std::optional<int> MountedCardSlot() const;
    // Writes the image of the card in MountedCardSlot to `path`, replacing the file atomically;
    // saved over the file it was mounted from, the card's source is the new file from then on.
    bool SaveCardImage(const std::string& path);
    // A slot whose card the device wrote since it was read or last saved, slot 0 first.
    std::optional<int> SlotWithUnsavedWrites() const;
    // Registers the image under `newKey` after its contents changed; slot records follow.
    // Another image registered under `newKey` is dropped unless it is mounted itself, in which
    // case nothing changes and the answer is false.
    bool RekeyCardImage(std::string oldKey, std::string newKey);
    // After a session restore: re-attaches the restored keys' cards or reports them removed.
    void RemountRestoredCards();

    const std::string& MountedKey(int slot) const { return fSlots[slot].key; }
    CardImage* MountedImage(int slot) const { return fSlots[slot].image; }
    bool IsRegistered(const std::string& key) const { return fRegistry.count(key) != 0; }
    size_t RegisteredCount() const { return fRegistry.size(); }

    // The keys a restored session had mounted, and whether one of them was not registered.
    void SetRestoredKeys(std::string slot0, std::string slot1);
    const std::string& RestoredKey(int slot) const { return fRestoredKeys[slot]; }
    bool RemountFailed() const { return fRemountFailed[0] || fRemountFailed[1]; }
    // Whether the restored session named a card for `slot` that is not registered.
    bool RemountFailedIn(int slot) const { return fRemountFailed[slot]; }

    // Savestate chunk 0x1C0: the keys of the cards in the two slots. A session image names its
    // cards by these keys; the card files themselves stay separate.
    static constexpr SavestateChunkType kChunkType = 0x1C0;
    void ProbeState(SavestateProbe& probe) const;
    void SaveState(Savestate& savestate) const;
    // Fills the restored keys (both empty when the chunk is missing); false for a newer chunk.
    bool LoadState(SavestateLoader& loader);

private:
    struct SlotRecord {
        std::string key;  // empty: no card
        CardImage* image = nullptr;
    };

    void EmptySlot(int slot);

    Registry fRegistry;
    std::array<SlotRecord, kSlotCount> fSlots;
    std::array<std::string, kSlotCount> fRestoredKeys;
    std::array<bool, kSlotCount> fRemountFailed{};
};

// The one instance of the program, part of the session.
extern ExternalStorage gExternalStorage;
