// The HandEra 330's CompactFlash slot with an empty memory card in it: the card's attribute bytes
// and its ATA task-file registers in memory mode, and the ATA protocol of reading, writing,
// identifying and diagnosing, with no storage behind it: sectors read as zeros and written data
// is dropped. Power, access and byte order come from the board's CPLD.
#pragma once

#include <array>

#include "emulator/hardware/EmRegs.h"
#include "emulator/hardware/handera/HandEraBoardState.h"

// The transfer engine: moves the bytes of `count` sectors through a one-sector buffer.
class EmCFIO {
public:
    virtual ~EmCFIO() = default;

    void Clear();  // count, transferred, position and the error
    uint8_t ReadData();
    void WriteData(uint8_t byte);

    uint32_t lba = 0;
    uint32_t count = 0;
    uint32_t transferred = 0;
    std::array<uint8_t, 512> buffer{};
    int32_t position = 0;
    bool errorPending = false;
    uint8_t errorValue = 0;
};

// The ATA task file: registers 0-15 and the commands written to register 7.
class EmRegsCFAta {
public:
    virtual ~EmRegsCFAta() = default;

    void Initialize();
    void Reset() { fIO.Clear(); }
    uint8_t Read(uint32_t r);
    void Write(uint32_t r, uint8_t value);

    uint8_t Register(uint32_t r) const { return fTaskFile[r]; }
    uint32_t Lba() const { return fLba; }
    const EmCFIO& IO() const { return fIO; }

private:
    void Command(uint8_t command);
    void StartSectors(bool clearBuffer);

    std::array<uint8_t, 16> fTaskFile{};
    bool fDiagnosticDone = false;
    int32_t fReserved = 0;
    uint32_t fLba = 0;
    uint32_t fSectorCount = 0;
    EmCFIO fIO;
};

class EmRegsCFMemCard : public EmRegs {
public:
    static constexpr emuptr kStart = 0x18000000;
    static constexpr uint32_t kSize = 0x2200;
    static constexpr uint32_t kAttributes = 0x200;
    static constexpr uint32_t kTaskFile = 0x1000;

    explicit EmRegsCFMemCard(HandEraBoardState& board) : fBoard(board) {}

    void Initialize() override { fAta.Initialize(); }
    void Reset(bool) override { fAta.Reset(); }
    void BuildHandlerTable() override {}

    uint32_t ReadLong(emuptr) override { return 0; }
    uint32_t ReadWord(emuptr address) override;
    uint32_t ReadByte(emuptr address) override;
    void WriteLong(emuptr, uint32_t) override {}
    void WriteWord(emuptr address, uint32_t value) override;
    void WriteByte(emuptr address, uint32_t value) override;

    bool ValidAddress(emuptr, uint32_t) override { return true; }
    uint8_t* HostAddress(emuptr address) override { return fStore.data() + (address - kStart); }
    emuptr StartAddress() override { return kStart; }
    uint32_t GetAddressRange() override { return kSize; }
    // Word reads of the odd attribute bytes are the driver's.
    bool AllowsOddAddress(emuptr, uint32_t) override { return true; }

    const EmRegsCFAta& Ata() const { return fAta; }

private:
    // Unpowered, or with access off and no byte swap, the card answers 0x3F.
    bool Answers() const { return fBoard.cfPowered && (fBoard.cfAccessEnabled || fBoard.cfByteSwap); }
    uint8_t ReadOffset(uint32_t offset);

    HandEraBoardState& fBoard;
    std::array<uint8_t, kSize> fStore{};
    EmRegsCFAta fAta;
};
