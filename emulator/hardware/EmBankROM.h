// The ROM bank: the device's ROM image, checked and byte-swapped once when the session starts,
// served read-only in the ROM chip-select window.
#pragma once

#include <cstddef>
#include <cstdint>

#include "emulator/hardware/EmMemory.h"

class EmDevice;

namespace EmBankROM {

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
