#include "emulator/ExternalStorage.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "common/Diagnostics.h"
#include "common/FileUtil.h"
#include "common/Md5.h"
#include "common/TerminalText.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmSPISlaveSD.h"

ExternalStorage gExternalStorage;

namespace {

constexpr uint32_t kChunkVersion = 1;
constexpr uint32_t kChunkWords = 19;  // version, two keys of 32 characters with their NUL

// The key is the MD5 of the whole image, whose length the digest takes as 32 bits.
constexpr uintmax_t kMaxImageSize = uintmax_t{1} << 32;

}  // namespace

std::string ExternalStorage::CardSizeProblem(uintmax_t size) {
    char text[120];
    if (size == 0) return "the file is empty";
    if (size % CardImage::kBlockSize != 0) {
        std::snprintf(text, sizeof text, "%ju bytes is not a whole number of 512-byte blocks", size);
        return text;
    }
    const uintmax_t blocks = size / CardImage::kBlockSize;
    if (size >= kMaxImageSize || blocks > EmSPISlaveSD::kMaxBlocks) {
        std::snprintf(text, sizeof text, "%ju blocks is more than a card holds (at most %u)", blocks,
                      EmSPISlaveSD::kMaxBlocks);
        return text;
    }
    // A running device knows its slots; at start-up the device is not built yet.
    if (EmHAL::GetRootHandler()) {
        bool taken = false;
        for (int slot = 0; slot < kSlotCount && !taken; ++slot) taken = EmHAL::CardSlotQuery(slot, uint32_t(blocks));
        if (!taken) {
            std::snprintf(text, sizeof text, "no card slot of this device takes a card of %ju blocks", blocks);
            return text;
        }
    }
    return {};
}

std::string ExternalStorage::OpenCardImage(const std::string& path) {
    std::error_code error;
    uintmax_t size = std::filesystem::file_size(path, error);
    if (!error) {
        if (std::string problem = CardSizeProblem(size); !problem.empty()) {
            std::fprintf(stderr, "failed to register card %s: %s\n", EscapeForTerminal(path).c_str(), problem.c_str());
            return {};
        }
    }

    std::vector<uint8_t> bytes;
    std::string reason;
    FileIdentity identity;
    if (!ReadFileToBuffer(path, bytes, &reason, uint64_t{EmSPISlaveSD::kMaxBlocks} * CardImage::kBlockSize,
                          &identity) ||
        !RoomBesideKeptFile(bytes.size(), &reason)) {
        std::fprintf(stderr, "unable to open card %s: %s\n", EscapeForTerminal(path).c_str(), reason.c_str());
        return {};
    }
    std::string key;
    if (bytes.size() < kMaxImageSize) key = Md5Hex(bytes.data(), static_cast<uint32_t>(bytes.size()));
    if (key.empty() || key.size() > kMaxKeyLength || bytes.size() % CardImage::kBlockSize != 0 ||
        IsRegistered(key)) {
        std::fprintf(stderr, "failed to register card %s\n", EscapeForTerminal(path).c_str());
        return {};
    }
    fRegistry.emplace(key, std::make_shared<CardImage>(std::move(bytes), OpenedFile{path, identity}));
    return key;
}

namespace {

// The first slot whose device answer accepts a card of `blocks` blocks: the one MountCard uses.
std::optional<int> SlotFor(uint64_t blocks) {
    for (int slot = 0; slot < ExternalStorage::kSlotCount; ++slot) {
        if (blocks <= UINT32_MAX && EmHAL::CardSlotQuery(slot, uint32_t(blocks))) return slot;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> ExternalStorage::OccupiedSlotFor(uint64_t blocks) const {
    if (!EmHAL::GetRootHandler()) return std::nullopt;
    const std::optional<int> slot = SlotFor(blocks);
    if (!slot || fSlots[*slot].key.empty()) return std::nullopt;
    return slot;
}

bool ExternalStorage::MountCard(const std::string& key) {
    if (key.empty()) return false;
    for (const SlotRecord& record : fSlots) {
        if (record.key == key) return true;
    }

    auto registered = fRegistry.find(key);
    if (registered != fRegistry.end()) {
        CardImage& image = *registered->second;
        const std::optional<int> chosen = SlotFor(image.BlocksTotal());
        // A slot already in use is not traded for the other one: the device named this slot.
        if (chosen && fSlots[*chosen].key.empty()) {
            fSlots[*chosen] = {key, &image};
            EmHAL::CardInserted(*chosen, image);
            return true;
        }
    }

    std::fputs("failed to mount card\n", stderr);
    std::fflush(stderr);
    RemoveCardImage(key);
    return false;
}

void ExternalStorage::EmptySlot(int slot) {
    fSlots[slot] = {};
    // Without a device (a session torn down) there is nobody to tell.
    if (EmHAL::GetRootHandler()) EmHAL::CardRemoved(slot);
}

bool ExternalStorage::RemoveCardImage(std::string key) {
    if (!IsRegistered(key)) return false;
    // A damaged session image may name one card for both slots; no slot may keep a pointer to
    // the image destroyed below.
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (fSlots[slot].key == key) EmptySlot(slot);
    }
    fRegistry.erase(key);
    return true;
}

void ExternalStorage::UnmountAllCards() {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (!fSlots[slot].key.empty()) EmptySlot(slot);
    }
}

void ExternalStorage::ClearCardRegistry() { TakeCardRegistry(); }

ExternalStorage::Registry ExternalStorage::TakeCardRegistry() {
    // The slots point into the registry; no restore has named a card of the empty registry.
    for (SlotRecord& record : fSlots) record = {};
    fRemountFailed = {};
    return std::exchange(fRegistry, {});
}

void ExternalStorage::PutBackCardRegistry(Registry registry) {
    for (SlotRecord& record : fSlots) record = {};
    fRegistry = std::move(registry);
}

std::optional<int> ExternalStorage::MountedCardSlot() const {
    if (!fSlots[1].key.empty()) return 1;
    if (!fSlots[0].key.empty()) return 0;
    return std::nullopt;
}

bool ExternalStorage::SaveCardImage(const std::string& path) {
    std::optional<int> slot = MountedCardSlot();
    if (!slot) return false;
    CardImage& image = *fSlots[*slot].image;
    const SaveOver over(path);
    if (!WriteFileAtomicallyReporting(path, image.Data(), size_t{image.BlocksTotal()} * CardImage::kBlockSize)) {
        return false;
    }
    image.MarkSaved();
    // Saved over the file it was mounted from, wherever the user moved that file.
    over.Follow(image.Source());
    return true;
}

std::optional<int> ExternalStorage::SlotWithUnsavedWrites() const {
    for (int slot = 0; slot < kSlotCount; ++slot) {
        if (fSlots[slot].image && fSlots[slot].image->HasUnsavedWrites()) return slot;
    }
    return std::nullopt;
}

bool ExternalStorage::RekeyCardImage(std::string oldKey, std::string newKey) {
    if (oldKey == newKey) return true;
    auto old = fRegistry.find(oldKey);
    if (old == fRegistry.end() || newKey.empty() || newKey.size() > kMaxKeyLength) return false;

    // The image already under the new key has the same contents. Dropping it is safe unless a
    // slot holds it, and a slot must never point at a destroyed image.
    if (IsRegistered(newKey)) {
        for (const SlotRecord& record : fSlots) {
            if (record.key == newKey) return false;
        }
    }
    std::shared_ptr<CardImage> image = std::move(old->second);
    fRegistry.erase(old);
    fRegistry[newKey] = std::move(image);
    for (SlotRecord& record : fSlots) {
        if (record.key == oldKey) record.key = newKey;
    }
    return true;
}

void ExternalStorage::SetRestoredKeys(std::string slot0, std::string slot1) {
    fRestoredKeys = {std::move(slot0), std::move(slot1)};
}

void ExternalStorage::RemountRestoredCards() {
    fRemountFailed = {};
    bool haveDevice = EmHAL::GetRootHandler() != nullptr;
    for (int slot = 0; slot < kSlotCount; ++slot) {
        const std::string& key = fRestoredKeys[slot];
        if (key.empty()) continue;
        auto registered = fRegistry.find(key);
        if (registered != fRegistry.end()) {
            fSlots[slot] = {key, registered->second.get()};
            if (haveDevice) EmHAL::CardSlotNotify(slot, *registered->second);
        } else {
            // The device forgets the card, and so does the slot.
            fSlots[slot] = {};
            if (haveDevice) EmHAL::CardRemoved(slot);
            fRemountFailed[slot] = true;
        }
    }
}

void ExternalStorage::ProbeState(SavestateProbe& probe) const {
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void ExternalStorage::SaveState(Savestate& savestate) const {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    for (const SlotRecord& record : fSlots) chunk->PutString(record.key, kMaxKeyLength);
}

bool ExternalStorage::LoadState(SavestateLoader& loader) {
    fRestoredKeys = {};
    if (!loader.HasChunk(kChunkType)) return true;
    SavestateChunk* chunk = loader.GetChunk(kChunkType);
    if (!chunk) return false;
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore ExternalStorage: unsupported savestate version");
        loader.SetFailed();
        return false;
    }
    for (std::string& key : fRestoredKeys) key = chunk->GetString(kMaxKeyLength);
    if (chunk->Failed()) {
        Log("unable to restore ExternalStorage: damaged savestate");
        fRestoredKeys = {};
        return false;
    }
    return true;
}
