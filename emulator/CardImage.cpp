/*
 * Holds a card's bytes whole, with one dirty bit per 16-block group and an unsaved flag that Write
 * sets and MarkSaved clears.
 */
#include "emulator/CardImage.h"

#include <cstring>

CardImage::CardImage(std::vector<uint8_t> data, OpenedFile source)
    : fData(std::move(data)),
      fSource(std::move(source)),
      fBlocksTotal(static_cast<uint32_t>(fData.size() / kBlockSize)) {
    size_t groupBytes = kBlockSize * kBlocksPerDirtyGroup;
    size_t groups = (fData.size() + groupBytes - 1) / groupBytes;
    fDirty.assign((groups + 7) / 8, 0);
}

bool CardImage::Write(const uint8_t* block, uint32_t blockIndex) {
    if (blockIndex >= fBlocksTotal) return false;
    std::memcpy(fData.data() + size_t{blockIndex} * kBlockSize, block, kBlockSize);
    // Block 37 is in group 2, so bit 2 of byte 0 is set.
    uint32_t group = blockIndex / kBlocksPerDirtyGroup;
    fDirty[group / 8] |= static_cast<uint8_t>(1u << (group % 8));
    fUnsaved = true;
    return true;
}
