// Memory initialisation of a session: the device's memory block, its register blocks, the RAM
// banks and the ROM store. The session's reset then fills the bank table.
#pragma once

#include <cstdint>

class EmDevice;

namespace EmMemory {

// Lays out the device's memory and builds its register blocks; false when the ROM cannot be
// used on the device (the blocks and RAM then stay until Dispose).
bool Initialize(const uint8_t* rom, uint32_t romLength, const EmDevice& device);
// Tears the register blocks down and frees meta memory and ROM store; the memory block itself
// stays until the next initialisation replaces it.
void Dispose();

}  // namespace EmMemory
