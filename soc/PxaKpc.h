// The PXA270 keypad controller. Nothing in the system feeds it (the boards' hard keys are GPIOs);
// it holds its registers, scans the matrix input on request and drives line 4.
#pragma once

#include <cstdint>

struct pxaIcState;

inline constexpr uint32_t kPxaKpcBase = 0x41500000, kPxaKpcSize = 0x4C;

struct pxaKpcState {
    pxaIcState* ic;
    uint32_t kpc, kpdk, kprec, kpmk, kpas, kpasmkp[4], kpkdi;
    uint8_t directInput;     // 1 = key up
    uint8_t matrixInput[8];  // per column, 1 = row pressed
    uint8_t directChanged;
};

void pxaKpcInit(pxaKpcState* kpc, pxaIcState* ic);
bool pxaKpcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// Drives line 4 from KPC (a restore re-derives the controller's pending bits).
void pxaKpcDriveLine(pxaKpcState* kpc);
// Board inputs: the direct keys (1 = up) and one matrix column's pressed rows; a matrix change
// scans when the matrix is enabled.
void pxaKpcSetDirect(pxaKpcState* kpc, uint8_t input);
void pxaKpcSetMatrixColumn(pxaKpcState* kpc, unsigned column, uint8_t rows);
