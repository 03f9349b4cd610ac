// A removable storage card (SD, MultiMediaCard, memory stick) held whole in memory as raw
// 512-byte blocks; the card models read and write it in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/FilesInUse.h"

class CardImage {
public:
    static constexpr size_t kBlockSize = 512;
    static constexpr uint32_t kBlocksPerDirtyGroup = 16;

    // Takes over the bytes; their size must be a multiple of the block size. `source` is the
    // file they were read from (no path for an image made in memory).
    explicit CardImage(std::vector<uint8_t> data, OpenedFile source = {});

    uint32_t BlocksTotal() const { return fBlocksTotal; }
    const uint8_t* Data() const { return fData.data(); }
    size_t Size() const { return fData.size(); }
    // The file the card was mounted from, which a save of anything else must not replace.
    const OpenedFile& Source() const { return fSource; }
    OpenedFile& Source() { return fSource; }

    // Stores one block and marks its group of 16 blocks dirty; false past the last block.
    bool Write(const uint8_t* block, uint32_t blockIndex);

    // One bit per group of 16 blocks: group g is bit g % 8 of byte g / 8.
    const std::vector<uint8_t>& DirtyBitmap() const { return fDirty; }

    // The device wrote a block since the image was read or last saved to a file.
    bool HasUnsavedWrites() const { return fUnsaved; }
    void MarkSaved() { fUnsaved = false; }

private:
    std::vector<uint8_t> fData;
    std::vector<uint8_t> fDirty;
    OpenedFile fSource;
    uint32_t fBlocksTotal;
    bool fUnsaved = false;
};
