// The ROM bank: the device's ROM image, checked and byte-swapped once when the session starts,
// served read-only in the ROM chip-select window.
#pragma once

#include <cstdint>
#include <cstring>

#include "emulator/hardware/EmMemory.h"

class EmDevice;

// The ROM store: host-order 16-bit words (the byte of offset o at host byte o ^ 1), as large as
// the whole ROM window (the image size rounded up to a power of two) so that no offset under
// the mask leaves it; the part past the image reads 0. Null while no ROM is loaded.
extern uint8_t* gROM_Memory;

// The ROM layout. The store repeats every windowSize bytes inside the chip-select window.
struct EmROMState {
    uint8_t* store;            // gROM_Memory, or a zero word while no ROM is loaded
    uint32_t imageSize = 0;    // bytes of the store the image filled (with a synthesised small ROM)
    uint32_t windowSize = 0;   // imageSize rounded up to a power of two: the store's size
    uint32_t mask = 0;         // windowSize - 1
    emuptr baseAddress = 0x10C00000;  // from the reset vector, then from the chip select
    uint32_t chipSelectSize = 0;      // the chip-select window, from the hardware at the last rebuild
};
extern EmROMState gROM;

namespace EmBankROM {
extern EmMemoryBank gBank;

// Checks, lays out and byte-swaps the image; false (with one line on standard error) when it
// is too short, has no valid card header, is marked not to be run, or does not fit the
// device's processor. On false no store is installed.
bool Initialize(const uint8_t* image, uint32_t length, const EmDevice& device);
// Frees the store.
void Dispose();

// CRC-16 with the XMODEM parameters (polynomial 0x1021, initial 0, no final XOR).
uint16_t Crc16(const uint8_t* data, size_t length);
// The checksum that marks an image not to be run.
inline constexpr uint16_t kRefusedChecksum = 0x9BED;
}  // namespace EmBankROM
