// The interrupt controller of the EZ and VZ: status rule, edge-clearing ISR writes, the port D
// keyboard and INT0-INT3 lines. The chips' level computations live with their blocks.
#include "emulator/hardware/EmRegsDragonball.h"
#include "m68k/M68kState.h"

void EmRegsDragonball::UpdateInterruptStatus() {
    uint32_t isr = Reg32(kIPR) & ~Reg32(kIMR);
    SetReg32(kISR, isr);
    if (isr) regs.specialflags |= kSpecialIntRecheck;
}

void EmRegsDragonball::SetPending(uint32_t bits, bool on) {
    uint32_t ipr = Reg32(kIPR);
    SetReg32(kIPR, on ? ipr | bits : ipr & ~bits);
    UpdateInterruptStatus();
}

int32_t EmRegsDragonball::InterruptVectorBase() { return Reg8(kIVR) & 0xF8; }

void EmRegsDragonball::WriteIMR(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    UpdateInterruptStatus();
}

void EmRegsDragonball::WriteISR(emuptr address, int size, uint32_t value) {
    // Only the byte over ISR bits 23-16 acknowledges anything; the store is never written, as
    // ISR always follows IPR and IMR.
    uint32_t written;
    if (size == 4) {
        written = (value >> 16) & 0xFF;
    } else if (size == 2 || (address - kStart) == kISR + 1) {
        written = value & 0xFF;
    } else {
        return;
    }

    uint32_t ipr = Reg32(kIPR);
    uint16_t icr = Reg16(kICR);
    // IRQ1, IRQ2, IRQ3, IRQ6 clear on a 1 only while their ICR edge bit (ET1-ET3, ET6) is set.
    static constexpr struct {
        uint32_t writtenBit, icrEdgeBit, iprBit;
    } kEdgeSources[] = {
        {0x01, 1u << 11, kIntIRQ1},
        {0x02, 1u << 10, kIntIRQ2},
        {0x04, 1u << 9, kIntIRQ3},
        {0x08, 1u << 8, kIntIRQ6},
    };
    for (const auto& source : kEdgeSources) {
        if ((written & source.writtenBit) && (icr & source.icrEdgeBit)) ipr &= ~source.iprBit;
    }
    if (written & 0x80) ipr &= ~kIntIRQ7;

    // The cradle line is a level again right after the acknowledge; IRQ6 has no source.
    ipr = fIrq1Line ? ipr | kIntIRQ1 : ipr & ~kIntIRQ1;
    if (AcknowledgeDropsIrq6()) ipr &= ~kIntIRQ6;
    SetReg32(kIPR, ipr);
    UpdateInterruptStatus();
}

void EmRegsDragonball::WritePortDIntEnable(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    RecomputePortDInterrupts();
}

void EmRegsDragonball::RecomputePortDInterrupts() {
    uint8_t dir = Reg8(kPDDIR);
    uint8_t pol = Reg8(kPDPOL);
    uint8_t irqEnable = Reg8(kPDIRQEN);
    uint8_t keyboardEnable = Reg8(kPDKBEN);
    uint8_t edge = Reg8(kPDIQEG);
    uint8_t in = EmHAL::ReadPortInput('D');

    uint32_t ipr = Reg32(kIPR);
    ipr = (in & keyboardEnable & ~dir) ? ipr | kIntKeyboard : ipr & ~kIntKeyboard;

    // Level-sensitive pins are active while the input equals POL; edge-sensitive ones while a
    // latched rising edge waits (only POL = 1 edges count).
    uint8_t active = uint8_t(~edge & ~(in ^ pol));
    if (!PortDEdgesHeld()) active |= edge & pol & fPortDEdgeLatch;
    uint8_t asserted = active & irqEnable & ~dir & 0x0F;

    ipr = (ipr & ~(0xFu * kIntINT0)) | uint32_t(asserted) * kIntINT0;
    SetReg32(kIPR, ipr);
    UpdateInterruptStatus();
}
