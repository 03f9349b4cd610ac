// The video memory of an external LCD controller, mapped into the address space as a register
// block. The bytes live in the device's frame-buffer memory region (host-order 16-bit words, a
// byte at its offset ^ 1, as RAM is kept); every write widens the screen-dirty range and marks its
// 1 KiB page, so the controller's next scan-out copies only what changed.
#pragma once

#include "emulator/hardware/EmRegs.h"

class EmRegsFrameBuffer : public EmRegs {
public:
    explicit EmRegsFrameBuffer(emuptr start) : fStart(start) {}

    // Takes the frame-buffer region of the current memory block and clears it.
    void Initialize() override;
    // Chunk 0xA0, when present: the whole region. No save writes it: the region travels with
    // the memory image of a session image.
    void Load(SavestateLoader& loader) override;
    void BuildHandlerTable() override {}

    uint32_t ReadLong(emuptr address) override;
    uint32_t ReadWord(emuptr address) override;
    uint32_t ReadByte(emuptr address) override;
    void WriteLong(emuptr address, uint32_t value) override;
    void WriteWord(emuptr address, uint32_t value) override;
    void WriteByte(emuptr address, uint32_t value) override;

    bool ValidAddress(emuptr, uint32_t) override { return true; }
    uint8_t* HostAddress(emuptr address) override { return fBuffer + (address - fStart); }
    emuptr StartAddress() override { return fStart; }
    uint32_t GetAddressRange() override { return fSize; }

    static constexpr SavestateChunkType kChunkType = 0xA0;

private:
    void MarkWrite(emuptr address, uint32_t high, int size);

    emuptr fStart;
    uint32_t fSize = 0;
    uint8_t* fBuffer = nullptr;
    uint8_t* fDirtyPages = nullptr;
};
