/*
 * Transport 0's line driver follows PG3 high and transport 1's follows PJ4 low; port D input comes
 * from the block, port M reads 0x80 and other ports 0.
 */
#include "emulator/hardware/EmRegs328PalmPilot.h"

bool EmRegs328PalmPilot::LineDriverOn(int transportKind) {
    switch (transportKind) {
        case 0: return Reg8(0x431) & 0x08;
        case 1: return !(Reg8(0x439) & 0x10);
        default: return false;
    }
}

uint8_t EmRegs328PalmPilot::ReadPortInput(char port) {
    if (port == 'D') return ReadPortExternal('D');
    return port == 'M' ? 0x80 : 0;
}
