// The SZ's 100 KiB of on-chip static RAM: a register block of its own whose window the SZ block
// moves when the guest reprograms its chip selects. The bytes live in the session's ESRAM
// memory region (host-order 16-bit words, a byte at its offset ^ 1), so they travel with the
// session's memory and not in a savestate chunk.
#pragma once

#include <cstdint>

#include "emulator/hardware/EmRegs.h"

class EmRegsESRAM : public EmRegs {
public:
    static constexpr uint32_t kSize = 102400;
    static constexpr uint32_t kBaseUnit = 0x40000;  // the window starts on a multiple of this

    // EmRegs: no handler table; the accessors below reach the region directly.
    void Initialize() override;
    void Reset(bool hard) override;
    void BuildHandlerTable() override {}
    uint32_t ReadLong(emuptr address) override;
    uint32_t ReadWord(emuptr address) override;
    uint32_t ReadByte(emuptr address) override;
    void WriteLong(emuptr address, uint32_t value) override;
    void WriteWord(emuptr address, uint32_t value) override;
    void WriteByte(emuptr address, uint32_t value) override;
    bool ValidAddress(emuptr, uint32_t) override { return true; }
    uint8_t* HostAddress(emuptr address) override { return fStorage + (address - fBase); }
    // An unmapped window covers no address.
    emuptr StartAddress() override { return fMapped ? fBase : 0; }
    uint32_t GetAddressRange() override { return fMapped ? kSize : 0; }

    // The SZ block's chip-select registers: mapped and base from ESRAM control and base.
    void SetMapping(bool mapped, emuptr base);
    // The LCD's screen start, to know whether writes here change the picture.
    void SetScreenAddress(emuptr address);

    bool Mapped() const { return fMapped; }
    emuptr Base() const { return fBase; }
    emuptr ScreenAddress() const { return fScreenAddress; }
    bool FrameInESRAM() const { return fFrameInESRAM; }

private:
    void RecomputeFrameInESRAM();
    void Touch(uint32_t offset) { fDirtyPages[offset >> 13] |= uint8_t(1u << ((offset >> 10) & 7)); }

    emuptr fBase = 0;
    emuptr fScreenAddress = 0;
    bool fMapped = false;
    bool fFrameInESRAM = false;
    uint8_t* fStorage = nullptr;     // the session's ESRAM region
    uint8_t* fDirtyPages = nullptr;  // its dirty-page bitmap
};
