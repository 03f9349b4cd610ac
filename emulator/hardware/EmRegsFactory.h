// The register-block factory: which register blocks each device model has, in the order they
// enter the register bank's block list. The one place that knows a device's chips.
#pragma once

#include <cstdint>

class EmDevice;

namespace EmRegsFactory {

// Constructs a device's blocks and adds them to the register bank (EmBankRegs::AddBlock) in
// list order. A block that is also a hardware-abstraction handler joins the chain when it is
// constructed, so the construction order decides the chain and may differ from the list order
// (a processor block tied to a memory-stick host or DSP is built after it but listed first).
using BoardBuilder = void (*)(const EmDevice& device);

// Whether the factory can build the device's blocks.
bool HasBoard(int32_t deviceId);
// Builds them; false (nothing built) when it cannot.
bool CreateBlocks(const EmDevice& device);

// Puts another builder in the device's row, for boards under test; returns the one it
// replaced. nullptr restores nothing but removes the row's builder.
BoardBuilder ReplaceBoard(int32_t deviceId, BoardBuilder builder);

}  // namespace EmRegsFactory
