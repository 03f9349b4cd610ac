// The DSP of the later Sony models (PEG-N700C, YSX1230, NR70) as far as Palm OS uses it for the
// memory-stick slot: a 64 KiB window of DSP memory in which the driver leaves command parameters
// and page buffers, writes a command word and gets a status word and an interrupt back. The
// commands work on the embedded memory-stick card model through its page, extra-data and erase
// operations.
#pragma once

#include <array>
#include <vector>

#include "emulator/EmEvent.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"
#include "emulator/hardware/MemoryStick.h"

class EmRegsSonyDSP : public EmRegs, public EmHALHandler {
public:
    static constexpr SavestateChunkType kChunkType = 0x1A0;
    static constexpr uint32_t kWindowSize = 0x10000;
    static constexpr emuptr kPegN700CBase = 0x10800000;
    static constexpr emuptr kNaplesBase = 0x11000000;  // also the NR70
    static constexpr int kSlot = 1;

    // Big-endian 16-bit registers in DSP memory; everything else is plain memory.
    enum : uint32_t {
        kStatusReset = 0x204,      // makes the byte at 0xC06 0xFC
        kInterruptStatus = 0x220,  // read-only for the 68000
        kInterruptEnable = 0x222,
        kCommand = 0xC04,
        kCommandStatus = 0xC06,    // a write acknowledges the command-finished interrupt
        kParameters = 0xC08,       // six words
        kResults = 0xC14,          // six words, cleared at every command
    };

    enum : uint16_t {
        kIntCommandFinished = 0x1,
        kIntCardInserted = 0x4,
        kIntCardRemoved = 0x8,
    };

    explicit EmRegsSonyDSP(emuptr base);
    ~EmRegsSonyDSP() override;

    // Takes the DSP memory region and hands the memory-stick region to the card.
    void Initialize() override;
    void Reset(bool hard) override;
    // The card's chunk 0x190, then chunk 0x1A0.
    void Save(SavestateProbe& probe) override;
    void Save(Savestate& savestate) override;
    void Load(SavestateLoader& loader) override;
    void BuildHandlerTable() override {}

    uint32_t ReadLong(emuptr address) override { return Read(address, 4); }
    uint32_t ReadWord(emuptr address) override { return Read(address, 2); }
    uint32_t ReadByte(emuptr address) override { return Read(address, 1); }
    void WriteLong(emuptr address, uint32_t value) override { Write(address, 4, value); }
    void WriteWord(emuptr address, uint32_t value) override { Write(address, 2, value); }
    void WriteByte(emuptr address, uint32_t value) override { Write(address, 1, value); }
    bool ValidAddress(emuptr, uint32_t) override { return true; }
    // DSP memory is not the 68000's: no host copy in the register bank's sense.
    uint8_t* HostAddress(emuptr) override { return nullptr; }
    emuptr StartAddress() override { return fBase; }
    uint32_t GetAddressRange() override { return kWindowSize; }

    // EmHALHandler: slot 1 is the memory-stick slot.
    bool CardSlotQuery(int slot, uint32_t blockCount) override;
    void CardInserted(int slot, CardImage& image) override;
    void CardRemoved(int slot) override;
    void CardSlotNotify(int slot, CardImage& image) override;

    EmEvent<bool>& InterruptLineEvent() { return fLineEvent; }
    bool InterruptLine() const { return (Word(kInterruptStatus) & Word(kInterruptEnable)) != 0; }

    MemoryStick& Stick() { return fStick; }
    uint16_t Word(uint32_t offset) const;
    uint16_t SavedWord(int index) const { return fSavedWords[size_t(index)]; }
    bool CardPresent() const { return fCardPresent; }

private:
    uint32_t Read(emuptr address, int size);
    void Write(emuptr address, int size, uint32_t value);
    void SetWord(uint32_t offset, uint16_t value);
    void MarkDirty(uint32_t offset, uint32_t length);
    // Changes the interrupt status or enable and dispatches a change of the line.
    void UpdateInterrupt(uint32_t offset, uint16_t value);
    void RaiseStatus(uint16_t bits) { UpdateInterrupt(kInterruptStatus, Word(kInterruptStatus) | bits); }

    void RunCommand(uint16_t command);
    uint16_t Parameter(int index) const { return Word(kParameters + 2 * uint32_t(index)); }
    // The byte offset of a word-address parameter when `length` bytes fit from there in the
    // buffer area (0x8000 up); false otherwise.
    static bool BufferAt(uint16_t wordAddress, uint32_t length, uint32_t& offset);
    void AddressBlock(uint32_t block);
    bool ReadPages(uint16_t status);
    bool ReadAllExtraData(bool marksUnmapped);
    bool ReadBootPages();
    bool WritePages(uint32_t newBlock, uint32_t oldBlock, uint16_t logical, uint16_t buffer, uint32_t first,
                    uint32_t last);

    emuptr fBase;
    // kWindowSize bytes of big-endian words: the session's region once initialised, a memory of
    // the block's own before.
    std::vector<uint8_t> fDetachedMemory;
    uint8_t* fMemory;
    uint8_t* fDirtyPages = nullptr;
    std::array<uint16_t, 6> fSavedWords{};
    bool fCardPresent = false;
    MemoryStick fStick;
    EmEvent<bool> fLineEvent;
};
