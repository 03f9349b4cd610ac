// The register bank: installed on every page that a register block touches; finds the block of
// an address and passes the access on.
#pragma once

#include <memory>
#include <vector>

#include "emulator/hardware/EmRegs.h"

namespace EmBankRegs {

extern EmMemoryBank gBank;

// Appends a block (the list owns it) and empties the lookup cache. The first block added
// answers an address that several blocks claim.
void AddBlock(std::unique_ptr<EmRegs> block);
const std::vector<std::unique_ptr<EmRegs>>& Blocks();

using BlockList = std::vector<std::unique_ptr<EmRegs>>;
// The list that register accesses search. Boards that switch a memory-mapped device in and out
// park its block in a list of their own.
BlockList& ActiveBlocks();
// Moves the first block of `from` whose range holds `address` to the end of `to`; the others keep
// their order. Nothing changes when no block holds the address. Empties the lookup cache.
void MoveBlockAt(BlockList& from, BlockList& to, emuptr address);

// Lifecycle of every block, in list order.
void InitializeBlocks();
void ResetBlocks(bool hard);
// Points the pages of every block at the register bank and rebuilds its handler tables.
void InstallPages();
// Tears every block down, then destroys them from the front of the list; empties the cache.
void Dispose();

// The block whose range holds the whole access, or null.
EmRegs* FindBlock(emuptr address, uint32_t size);
// Empties the one-entry lookup cache.
void ForgetCache();

}  // namespace EmBankRegs
