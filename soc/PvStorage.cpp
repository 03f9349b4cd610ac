// The paravirtual storage device: copies 512-byte sectors between guest memory and the SD card
// image synchronously when the guest writes a command; line 8 signals media changes.
#include <cstdio>
#include <cstring>

#include "soc/PvDevices.h"
#include "soc/SdCard.h"

namespace {

constexpr uint32_t kCardPresentBit = 0x80000000;
constexpr uint32_t kWriteToCard = 0x80000000;

bool Refuse() {
    std::fputs("invalid access to storage interface\n", stderr);
    return false;
}

// Runs one command: the top bit chooses card write over read and the other 31 bits are the sector,
// so 0x80000010 writes the guest buffer to sector 16. An absent card fails first, then a bad
// buffer, then a sector outside the image.
uint32_t RunCommand(pvStorageState* storage, uint32_t command) {
    if (!storage->present) return kPvStorageNoSector;
    const uint32_t sector = command & ~kWriteToCard;
    const uint32_t buffer = storage->bufferOrResult;
    const bool inCard = sdCardLoaded() && sector < sdCardImage().sectors;
    if (command & kWriteToCard) {
        // A write may take its source from the ROM image, but a read below must land in RAM.
        const uint8_t* source = pvGuestBytes(storage->ram, storage->rom, buffer, kSdSectorSize, true);
        if (!source) return kPvStorageBadWriteBuffer;
        if (!inCard) return kPvStorageNoSector;
        return sdCardWriteSector(sector, source) ? kPvStorageDone : kPvStorageWriteRefused;
    }
    // Straight into RAM, not through the bus: a storage read is never a display write.
    uint8_t* destination = pvGuestBytes(storage->ram, storage->rom, buffer, kSdSectorSize, false);
    if (!destination) return kPvStorageBadReadBuffer;
    if (!inCard) return kPvStorageNoSector;
    sdCardReadSector(sector, destination);
    return kPvStorageDone;
}

}  // namespace

bool pvStoragePrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* storage = static_cast<pvStorageState*>(context);
    if (size != 4) return Refuse();
    uint32_t value = 0;
    if (write) std::memcpy(&value, buffer, 4);
    switch (address - kPvStorageBase) {
        case 0x0: {
            if (write) {
                pvIcSetLine(storage->ic, kPvLineStorage, false);
                return true;
            }
            // When a card is present, the top bit is set and the image's sector count sits below
            // it; with no card the status is 0.
            uint32_t status = storage->present ? kCardPresentBit | sdCardImage().sectors : 0;
            std::memcpy(buffer, &status, 4);
            return true;
        }
        case 0x4:
            if (!write) return Refuse();
            // The command runs at once, and its result code replaces the buffer address in the
            // register at 0x8, so the guest must write the buffer again before each command.
            storage->bufferOrResult = RunCommand(storage, value);
            return true;
        case 0x8:
            if (write) storage->bufferOrResult = value;
            else std::memcpy(buffer, &storage->bufferOrResult, 4);
            return true;
        default: return Refuse();
    }
}

void pvStorageSetPresent(pvStorageState* storage, bool present) {
    // Only a change raises the line, and the line stays raised until the guest writes the status
    // register.
    if (storage->present == uint8_t(present)) return;
    storage->present = present;
    pvIcSetLine(storage->ic, kPvLineStorage, true);
}

void pvStorageSave(const pvStorageState& storage, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(storage.bufferOrResult);
    chunk->Put32(storage.present);
}

bool pvStorageLoad(pvStorageState& storage, SavestateChunk* chunk) {
    uint32_t bufferOrResult = chunk->Get32(), present = chunk->Get32();
    if (chunk->Failed()) return false;
    storage.bufferOrResult = bufferOrResult;
    // Any nonzero saved word restores as present.
    storage.present = present != 0;
    return true;
}
