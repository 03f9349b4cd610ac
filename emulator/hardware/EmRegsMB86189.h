// Fujitsu MB86189 memory-stick host controller of the Sony PEG models with a memory-stick slot and
// of the Acer S11. The Palm OS driver writes a TPC and its data size to MSCMD, moves the data
// through MSDATA and waits for the interrupt; the controller hands whole TPCs to the card model
// it contains and folds the card's interrupt, its own transaction ends and the card-detect
// changes into one interrupt line, an event the board wires to the processor. It also answers
// the card-slot questions for slot 1, the memory-stick slot.
#pragma once

#include <array>
#include <functional>

#include "emulator/EmEvent.h"
#include "emulator/hardware/EmHAL.h"
#include "emulator/hardware/EmRegs.h"
#include "emulator/hardware/MemoryStick.h"

class EmRegsMB86189 : public EmRegs, public EmHALHandler {
public:
    static constexpr SavestateChunkType kChunkType = 0x1B0;
    static constexpr uint32_t kRangeSize = 20;
    static constexpr uint32_t kFifoCapacity = 4;
    static constexpr uint32_t kBufferSize = 512;
    static constexpr int kSlot = 1;

    // Bases per board.
    static constexpr emuptr kPegS300Base = 0x10200000;
    static constexpr emuptr kPegS320Base = 0x10400000;  // also the PEG-S500C
    static constexpr emuptr kPegT400Base = 0x10800000;  // also the N600C and T600
    static constexpr emuptr kAcerBase = 0x10C00000;

    enum : uint32_t {
        kMSCMD = 0x0,     // 15-12 TPC, 9-0 data size
        kControl = 0x2,   // 15 interrupt line, low byte written by the driver (bit 7 reset)
        kMSDATA = 0x4,
        kInterrupt = 0x6,  // high byte status (15 transaction end, 14 card, 12 card detect),
                           // low byte control (bit 7 enable)
        kPort = 0x8,
        kUnimplemented = 0xA,
    };

    enum : uint16_t {
        kControlLine = 0x8000,
        kControlReset = 0x0080,
        kControlResetValue = 0x0A05,
        kIntTransactionEnd = 0x8000,
        kIntCard = 0x4000,
        kIntCardDetect = 0x1000,
        kIntEnable = 0x0080,
    };

    enum : uint8_t {
        kPendingTransactionEnd = 0x80,
        kPendingCard = 0x40,
        kPendingCardDetect = 0x10,
    };

    enum Transaction : uint8_t { kNone = 0, kWriting = 1, kReading = 2 };

    explicit EmRegsMB86189(emuptr base);
    ~EmRegsMB86189() override;

    // EmRegs
    // Hands the memory-stick region (the card's block map) to the card.
    void Initialize() override;
    // The power-on reset, for soft and hard resets alike.
    void Reset(bool hard) override;
    // The card's chunk 0x190, then chunk 0x1B0.
    void Save(SavestateProbe& probe) override;
    void Save(Savestate& savestate) override;
    void Load(SavestateLoader& loader) override;
    void BuildHandlerTable() override;
    // No memory lies behind the registers.
    uint8_t* HostAddress(emuptr) override { return nullptr; }
    emuptr StartAddress() override { return fBase; }
    uint32_t GetAddressRange() override { return kRangeSize; }

    // EmHALHandler: slot 1 is the memory-stick slot.
    bool CardSlotQuery(int slot, uint32_t blockCount) override;
    void CardInserted(int slot, CardImage& image) override;
    void CardRemoved(int slot) override;
    void CardSlotNotify(int slot, CardImage& image) override;

    // The interrupt line, for the board to subscribe to.
    EmEvent<bool>& InterruptLineEvent() { return fLineEvent; }
    bool InterruptLine() const { return (fControl & kControlLine) != 0; }
    // Follows the pending sources while the interrupt enable is set; dispatches a change.
    void RecomputeIrqLine();
    // A board with a card-detect signal reports a change.
    void NotifyCardDetect() { RaiseSource(kPendingCardDetect, kIntCardDetect); }
    // Answers the port register's bit 12; boards replace it.
    void SetGpioReadHandler(std::function<bool()> handler) { fGpioRead = std::move(handler); }

    MemoryStick& Stick() { return fStick; }
    uint16_t InterruptRegister() const { return fInterrupt; }
    uint8_t Pending() const { return fPending; }
    uint8_t TransactionKind() const { return fTransaction; }
    uint32_t FifoCount() const { return fFifoCount; }
    uint32_t WriteCount() const { return fWriteCount; }

private:
    uint32_t ReadCommand(emuptr address, int size);
    void WriteCommand(emuptr address, int size, uint32_t value);
    uint32_t ReadControl(emuptr address, int size);
    void WriteControl(emuptr address, int size, uint32_t value);
    uint32_t ReadData(emuptr address, int size);
    void WriteData(emuptr address, int size, uint32_t value);
    uint32_t ReadInterrupt(emuptr address, int size);
    void WriteInterrupt(emuptr address, int size, uint32_t value);
    uint32_t ReadPort(emuptr address, int size);
    void WritePort(emuptr address, int size, uint32_t value);
    uint32_t ReadUnimplemented(emuptr address, int size);
    void WriteUnimplemented(emuptr address, int size, uint32_t value);

    // The MSCMD data size, 512 at most.
    uint32_t DataSize() const;
    uint8_t Tpc() const { return uint8_t(fCommand >> 12); }
    // One word of data from the driver while a transaction collects it.
    void AcceptWord(uint16_t word);
    void EndTransaction();
    void RaiseSource(uint8_t pending, uint16_t status);
    void SoftwareReset();
    void ClearTransfer();

    emuptr fBase;
    uint16_t fCommand = 0;
    uint16_t fControl = 0;
    uint16_t fInterrupt = 0;
    uint16_t fPort = 0;
    uint8_t fPending = 0;
    uint8_t fTransaction = kNone;
    std::array<uint16_t, kFifoCapacity> fFifo{};
    uint32_t fFifoHead = 0, fFifoCount = 0;
    std::array<uint8_t, kBufferSize> fWriteBuffer{};
    uint32_t fWriteCount = 0;
    uint32_t fReadPosition = 0;
    MemoryStick fStick;
    EmEvent<bool> fLineEvent;
    std::function<bool()> fGpioRead = [] { return false; };
};
