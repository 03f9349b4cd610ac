/*
 * Holds one process-wide card image in a function-local static; sector reads and writes copy whole
 * sectors and refuse when no data is set or the sector lies past the end.
 */
#include "soc/SdCard.h"

#include <cstring>

SdCardImage& sdCardImage() {
    static SdCardImage image;
    return image;
}

void sdCardImageSet(uint32_t sectors, std::unique_ptr<uint8_t[]> data, const char* name) {
    SdCardImage& image = sdCardImage();
    bool loaded = data != nullptr;
    image.data = std::move(data);
    // Zero sectors without data makes every later bound check fail.
    image.sectors = loaded ? sectors : 0;
    image.unsaved = false;
    if (loaded) {
        // strncpy leaves no terminator for names of 32 or more characters, hence the next line.
        std::strncpy(image.name, name ? name : "", kSdCardNameLength);
        image.name[kSdCardNameLength] = 0;
    }
}

bool sdCardLoaded() { return sdCardImage().data != nullptr; }

bool sdCardReadSector(uint32_t sector, uint8_t* destination) {
    const SdCardImage& image = sdCardImage();
    if (!image.data || sector >= image.sectors) return false;
    // The 64-bit product keeps large offsets exact: sector 8,388,608 times 512 is 2^32, which
    // would wrap in 32 bits.
    std::memcpy(destination, image.data.get() + uint64_t(sector) * kSdSectorSize, kSdSectorSize);
    return true;
}

bool sdCardWriteSector(uint32_t sector, const uint8_t* source) {
    SdCardImage& image = sdCardImage();
    if (!image.data || sector >= image.sectors) return false;
    uint8_t* stored = image.data.get() + uint64_t(sector) * kSdSectorSize;
    // A sector written back as it was changes nothing the user would have to save.
    if (std::memcmp(stored, source, kSdSectorSize) != 0) {
        std::memcpy(stored, source, kSdSectorSize);
        image.unsaved = true;
    }
    return true;
}
