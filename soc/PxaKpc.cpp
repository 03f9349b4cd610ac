/*
 * Models the PXA keypad controller: the board reports direct-key levels through pxaKpcSetDirect
 * and matrix columns through pxaKpcSetMatrixColumn. A column change scans at once while matrix
 * scanning is enabled, rebuilding KPAS and the four KPASMKP words and latching the matrix
 * interrupt when anything changed. Guest reads of KPC clear both latched interrupt bits, and reads
 * of the direct register clear its change flag.
 */
#include "soc/PxaKpc.h"

#include "soc/PxaAccess.h"
#include "soc/PxaIc.h"

namespace {

constexpr uint32_t kDirectIrq = 1u << 5, kMatrixIrq = 1u << 22, kAutoScan = 1u << 31, kMatrixEnable = 1u << 12,
                   kDirectEnable = 1u << 1;

// High when bit 22 is latched with KPC bits 12 and 11, or bit 5 with bits 0 and 1.
void UpdateLine(pxaKpcState* kpc) {
    auto all = [kpc](uint32_t bits) { return (kpc->kpc & bits) == bits; };
    pxaIcSetLine(kpc->ic, kPxaLineKeypad, all(kMatrixIrq | 1u << 12 | 1u << 11) || all(kDirectIrq | 3u));
}

void Scan(pxaKpcState* kpc, bool byHardware) {
    // KPC bits 23-25 give the last column index and bits 26-28 the row count minus one; fields of
    // 2 and 2 scan columns 0-2 and 3 rows.
    unsigned columns = (kpc->kpc >> 23) & 7, rows = ((kpc->kpc >> 26) & 7) + 1;
    uint32_t result[4] = {};
    unsigned pressed = 0, row = 0, column = 0;
    for (unsigned c = 0; c <= columns; ++c) {
        uint32_t bits = kpc->matrixInput[c] & ((1u << rows) - 1);
        result[c / 2] |= bits << (16 * (c % 2));
        for (unsigned r = 0; r < rows; ++r) {
            if (bits >> r & 1) {
                ++pressed;
                row = r;
                column = c;
            }
        }
    }
    uint32_t kpas = 0xFF;  // row and column fields all ones: no single key
    // One key: row in bits 4-7, column in bits 0-3, bit 26; e.g. row 3 of column 2 gives
    // 0x04000032. Several keys: 0xFF with bit 28.
    if (pressed == 1) kpas = row << 4 | column | 1u << 26;
    else if (pressed > 1) kpas = 0xFF | 1u << 28;
    bool changed = kpas != kpc->kpas;
    for (unsigned i = 0; i < 4; ++i) {
        changed |= result[i] != kpc->kpasmkp[i];
        kpc->kpasmkp[i] = result[i];
    }
    kpc->kpas = kpas;
    // A scan asked for through KPC bit 31 updates the registers without latching the interrupt.
    if (changed && byHardware) kpc->kpc |= kMatrixIrq;
    UpdateLine(kpc);
}

}  // namespace

void pxaKpcDriveLine(pxaKpcState* kpc) { UpdateLine(kpc); }

void pxaKpcInit(pxaKpcState* kpc, pxaIcState* ic) {
    *kpc = pxaKpcState{};
    kpc->ic = ic;
    kpc->kpkdi = 100;
    kpc->directInput = 0xFF;
    kpc->kpas = 0xFF;
}

void pxaKpcSetDirect(pxaKpcState* kpc, uint8_t input) {
    if (input == kpc->directInput) return;
    kpc->directInput = input;
    kpc->directChanged = 1;
    if (kpc->kpc & kDirectEnable) kpc->kpc |= kDirectIrq;
    UpdateLine(kpc);
}

void pxaKpcSetMatrixColumn(pxaKpcState* kpc, unsigned column, uint8_t rows) {
    if (column >= 8) return;
    kpc->matrixInput[column] = rows;
    if (kpc->kpc & kMatrixEnable) Scan(kpc, true);
}

bool pxaKpcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* kpc = static_cast<pxaKpcState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaKpcPrvMemAccessF", write, size, address);
    uint32_t offset = address - kPxaKpcBase;
    if (offset % 8 || offset / 8 > 9) return false;
    unsigned index = offset / 8;
    if (write) {
        uint32_t value = pxaLoad32(buffer);
        switch (index) {
            case 0:
                // Latched interrupt bits keep their values whatever is written; bits 10 and 31 are
                // never stored, bit 31 only starts one scan.
                kpc->kpc = (kpc->kpc & (kDirectIrq | kMatrixIrq)) | (value & ~(kDirectIrq | kMatrixIrq | 1u << 10 | kAutoScan));
                if (value & kAutoScan) Scan(kpc, false);
                UpdateLine(kpc);
                break;
            case 2: kpc->kprec = value; break;
            case 9: kpc->kpkdi = value; break;
        }
        return true;
    }
    uint32_t value = 0;
    switch (index) {
        case 0:
            value = kpc->kpc;
            kpc->kpc &= ~(kDirectIrq | kMatrixIrq);
            UpdateLine(kpc);
            break;
        case 1: {
            value = uint8_t(~kpc->directInput);
            // The rotary encoders take the direct inputs they are wired to; nothing turns them.
            if (kpc->kpc & 4) value &= ~3u;
            if (kpc->kpc & 8) value &= ~0xCu;
            if (kpc->directChanged) value |= 1u << 31;
            kpc->directChanged = 0;
            break;
        }
        case 2:
            value = kpc->kprec;
            kpc->kprec &= ~(3u << 14 | 3u << 30);
            break;
        case 3:
            value = kpc->kpmk;
            kpc->kpmk &= ~(1u << 31);
            break;
        case 4: value = kpc->kpas; break;
        case 5:
        case 6:
        case 7:
        case 8: value = kpc->kpasmkp[index - 5]; break;
        case 9: value = kpc->kpkdi; break;
    }
    pxaStore32(buffer, value);
    return true;
}
