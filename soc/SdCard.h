// The one SD card image of the process, shared by the PXA SD card model, the paravirtual
// storage device and the front end. It is not part of a SoC, so it survives resets and
// savestate loads; the SoC remembers only the name of the card it had inserted.
#pragma once

#include <cstdint>
#include <memory>

inline constexpr uint32_t kSdSectorSize = 512;
inline constexpr unsigned kSdCardNameLength = 32;

struct SdCardImage {
    std::unique_ptr<uint8_t[]> data;  // none: no image loaded
    uint32_t sectors = 0;
    char name[kSdCardNameLength + 1] = {};  // the front end uses the image's MD5 in hex
    bool unsaved = false;  // the device changed a sector since the image was set or last saved
};

SdCardImage& sdCardImage();

// Takes the new data (freeing the old), with nothing unsaved. With data the name is copied, cut
// to 32 characters; without data the store is empty and the old name stays.
void sdCardImageSet(uint32_t sectors, std::unique_ptr<uint8_t[]> data, const char* name);
bool sdCardLoaded();
// False for a sector at or beyond the end of the card (or no card).
bool sdCardReadSector(uint32_t sector, uint8_t* destination);
bool sdCardWriteSector(uint32_t sector, const uint8_t* source);
