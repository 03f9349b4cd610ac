#include "emulator/hardware/MetaMemory.h"

#include "common/Diagnostics.h"
#include "emulator/hardware/EmBankSRAM.h"

namespace {

// The meta bytes of [start, end) after clipping, or false when there are none. The range stops
// before the RAM's last byte when it runs past the RAM.
bool MetaRange(emuptr start, emuptr end, uint8_t*& startP, uint8_t*& endP) {
    EmMemoryBank* bank = EmMemGetBank(start);
    if (!bank || !bank->xlatemetaaddr) return false;
    emuptr lastRAMAddress = gRAM.start + gRAM.size - 1;
    if (end > lastRAMAddress) end = lastRAMAddress;
    // A guest-programmed frame buffer may start anywhere, also past the RAM (in the mirror of
    // a device whose RAM pages repeat): that marks nothing rather than ending the host.
    if (end < start) return false;
    EmAssert(end >= start);
    startP = EmMemGetMetaAddress(start);
    endP = startP + (end - start);
    EmAssert(endP >= startP);
    // Dynamic RAM pages index the meta memory by address: keep the range inside it.
    uint8_t* metaEnd = gRAM_MetaMemory + gRAM.size;
    if (endP > metaEnd) endP = metaEnd;
    return true;
}

}  // namespace

void MetaMemory::MarkLcdRange(emuptr start, emuptr end) {
    uint8_t *startP, *endP;
    if (!MetaRange(start, end, startP, endP)) return;
    EmBankSRAM::NoteMetaMemoryMarked();
    for (uint8_t* p = startP; p < endP; ++p) *p |= kMetaScreen | kMetaScreenMark;
}

void MetaMemory::UnmarkLcdRange(emuptr start, emuptr end) {
    uint8_t *startP, *endP;
    if (!MetaRange(start, end, startP, endP)) return;
    for (uint8_t* p = startP; p < endP; ++p) *p &= uint8_t(~kMetaScreen);
}
