// SPI 1 of the VZ: eight-word receive and transmit FIFOs, one word shifted at a time in emulated
// time driven by the block's cycle consumer.
#include <algorithm>
#include <limits>

#include "common/Savestate.h"
#include "emulator/hardware/EmRegsVZ.h"
#include "emulator/hardware/EmSPISlave.h"

namespace {

enum : uint16_t {
    kBitCount = 0x000F,
    kExchange = 0x0100,
    kEnable = 0x0200,
    kMaster = 0x0400,
};

int DataRate(uint16_t control) { return (control >> 13) & 7; }

}  // namespace

void EmRegsVZ::SPI1Fifo::Push(uint16_t word) {
    if (Full()) {
        storage[size_t(head)] = word;
        head = (head + 1) % kCapacity;
        return;
    }
    storage[size_t((head + count) % kCapacity)] = word;
    ++count;
}

uint16_t EmRegsVZ::SPI1Fifo::Pop() {
    if (count == 0) return 0;
    uint16_t word = storage[size_t(head)];
    head = (head + 1) % kCapacity;
    --count;
    return word;
}

void EmRegsVZ::InstallSPI1() {
    Install(kSPIRXD, 2, &EmRegsVZ::ReadSPIRXD, &EmRegs::WriteIgnored);
    Install(kSPITXD, 2, &EmRegs::ReadRegisterWords, &EmRegsVZ::WriteSPITXD);
    Install(kSPICONT1, 2, &EmRegs::ReadRegisterWords, &EmRegsVZ::WriteSPICONT1);
    Install(kSPIINTCS, 2, &EmRegsVZ::ReadSPIINTCS, &EmRegsVZ::WriteSPIINTCS);
    Install(kSPITEST, 2, &EmRegsVZ::ReadSPITEST, &EmRegs::WriteRegisterWords);
    InstallStore(kSPISPC, 2);
}

// A long access spans two of these registers; each half goes through its own handler.

uint32_t EmRegsVZ::ReadSPIRXD(emuptr address, int size) {
    if (size == 4) return EmRegs::ReadWord(address) << 16 | EmRegs::ReadWord(address + 2);
    SetReg16(kSPIRXD, fSPI1Rx.Pop());
    UpdateSPI1Status();
    return ReadRegisterWords(address, size);
}

void EmRegsVZ::WriteSPITXD(emuptr address, int size, uint32_t value) {
    if (size == 4) {
        EmRegs::WriteWord(address, value >> 16);
        EmRegs::WriteWord(address + 2, value & 0xFFFF);
        return;
    }
    if (!(Reg16(kSPICONT1) & kEnable)) return;
    uint16_t word = uint16_t(value);
    if (size == 1 && address == kStart + kSPITXD) word = uint16_t(value << 8);
    fSPI1Tx.Push(word);
    UpdateSPI1Status();
}

void EmRegsVZ::WriteSPICONT1(emuptr address, int size, uint32_t value) {
    if (size == 4) {
        EmRegs::WriteWord(address, value >> 16);
        EmRegs::WriteWord(address + 2, value & 0xFFFF);
        return;
    }
    uint16_t old = Reg16(kSPICONT1);
    WriteRegisterWords(address, size, value);
    uint16_t now = Reg16(kSPICONT1);

    if (!(now & kEnable)) {
        // Disabling the unit drops whatever both FIFOs held and ends a transfer mid-word.
        fSPI1Rx.Clear();
        fSPI1Tx.Clear();
        UpdateSPI1Status();
        fSPI1Busy = false;
        SPI1TransferEnd();
        SetReg16(kSPICONT1, uint16_t(now & ~kExchange));
    } else if (now & kMaster) {
        if ((now & kExchange) && !(old & kExchange)) {
            fSPI1CyclesLeft = 0;
            SPI1Step();
        }
        if ((old & kExchange) && !(now & kExchange)) {
            fSPI1Busy = false;
            SPI1TransferEnd();
        }
    } else {
        // Slave mode has no clock of its own here: nothing is ever shifted.
        fSPI1Busy = false;
        SPI1TransferEnd();
        SetReg16(kSPICONT1, uint16_t(now & ~kExchange));
    }
}

uint32_t EmRegsVZ::ReadSPIINTCS(emuptr address, int size) {
    if (size == 4) return EmRegs::ReadWord(address) << 16 | EmRegs::ReadWord(address + 2);
    uint32_t result = ReadRegisterWords(address, size);
    SetReg16(kSPIINTCS, uint16_t(Reg16(kSPIINTCS) & ~0x0040));
    return result;
}

void EmRegsVZ::WriteSPIINTCS(emuptr address, int size, uint32_t value) {
    if (size == 4) {
        EmRegs::WriteWord(address, value >> 16);
        EmRegs::WriteWord(address + 2, value & 0xFFFF);
        return;
    }
    // Only the enables are written; the status byte follows the FIFOs.
    if (size == 1 && address != kStart + kSPIINTCS) return;
    uint8_t enables = uint8_t(size == 1 ? value : value >> 8);
    SetReg16(kSPIINTCS, uint16_t(enables << 8 | (Reg16(kSPIINTCS) & 0x00FF)));
    // The interrupt is the status masked by the enables: a new enable over a status bit that
    // is already set interrupts now, not at the next FIFO change.
    UpdateSPI1Status();
}

uint32_t EmRegsVZ::ReadSPITEST(emuptr address, int size) {
    if (size == 4) return EmRegs::ReadWord(address) << 16 | EmRegs::ReadWord(address + 2);
    SetReg16(kSPITEST, uint16_t(fSPI1Rx.count * 16 + fSPI1Tx.count));
    return ReadRegisterWords(address, size);
}

void EmRegsVZ::UpdateSPI1Status() {
    auto part = [](int32_t count, uint8_t full, uint8_t half, uint8_t some, uint8_t none) {
        if (count >= SPI1Fifo::kCapacity) return full;
        if (count >= SPI1Fifo::kCapacity / 2) return half;
        return count > 0 ? some : none;
    };
    uint8_t status = uint8_t(part(fSPI1Rx.count, 0x38, 0x18, 0x08, 0x00) |
                             part(fSPI1Tx.count, 0x06, 0x02, 0x00, 0x01));
    uint16_t intcs = uint16_t((Reg16(kSPIINTCS) & 0xFF00) | status);
    SetReg16(kSPIINTCS, intcs);
    SetPending(kIntSPI1, (status & (intcs >> 8)) != 0);
}

void EmRegsVZ::SPI1Step() {
    EmSPISlave* slave = GetSPI1Slave();
    uint16_t control = Reg16(kSPICONT1);
    if (fSPI1Busy) {
        uint16_t received = slave ? slave->ExchangeWord(control, fSPI1ShiftWord) : 0;
        fSPI1Rx.Push(received);
        UpdateSPI1Status();
        fSPI1Busy = fSPI1Tx.count > 0;
        if (!fSPI1Busy) {
            SPI1TransferEnd();
            SetReg16(kSPICONT1, uint16_t(Reg16(kSPICONT1) & ~kExchange));
            return;
        }
    } else {
        fSPI1Busy = fSPI1Tx.count > 0;
        if (!fSPI1Busy) {
            SetReg16(kSPICONT1, uint16_t(control & ~kExchange));
            return;
        }
        SPI1TransferBegin();
    }
    LoadSPI1Word();
}

void EmRegsVZ::LoadSPI1Word() {
    uint16_t control = Reg16(kSPICONT1);
    fSPI1ShiftWord = fSPI1Tx.Pop();
    UpdateSPI1Status();
    // Four CPU cycles per bit at the fastest rate, doubling with each rate step.
    fSPI1CyclesLeft += (4 << DataRate(control)) * ((control & kBitCount) + 1);
}

void EmRegsVZ::OnCyclesUnits(uint64_t previousCycles, uint64_t now) {
    if (!fSPI1Busy) return;
    if (now > previousCycles) {
        // A word takes at most 512 x 16 cycles: a longer gap only has to end below 1.
        uint64_t elapsed = std::min<uint64_t>(now - previousCycles, std::numeric_limits<int32_t>::max() / 2);
        fSPI1CyclesLeft = int32_t(std::max<int64_t>(int64_t(fSPI1CyclesLeft) - int64_t(elapsed),
                                                    std::numeric_limits<int32_t>::min() / 2));
    }
    // Every step takes a word out of the transmit FIFO, so this ends within eight words.
    while (fSPI1CyclesLeft < 1) {
        SPI1Step();
        if (!fSPI1Busy) break;
    }
}

uint64_t EmRegsVZ::UnitsDeadline() const {
    // The word in the shifter completes once the cycles left have passed since the last call.
    if (!fSPI1Busy) return kNoCycleDeadline;
    return CurrentCycles() + uint64_t(std::max<int32_t>(fSPI1CyclesLeft, 1));
}

// SPI 1 at the end of the block's chunk: cycles left, shift word, busy, then each FIFO as head,
// count and its eight words, two to a savestate word.
namespace {

constexpr uint32_t kFifoWords = (2 * EmRegsVZ::SPI1Fifo::kCapacity + 3) / 4;

void SaveFifo(SavestateChunk& chunk, const EmRegsVZ::SPI1Fifo& fifo) {
    chunk.Put32(uint32_t(fifo.head));
    chunk.Put32(uint32_t(fifo.count));
    uint8_t bytes[2 * EmRegsVZ::SPI1Fifo::kCapacity];
    for (size_t i = 0; i < fifo.storage.size(); ++i) {
        bytes[2 * i] = uint8_t(fifo.storage[i]);
        bytes[2 * i + 1] = uint8_t(fifo.storage[i] >> 8);
    }
    chunk.PutBlock(bytes, sizeof bytes);
}

EmRegsVZ::SPI1Fifo LoadFifo(SavestateChunk& chunk) {
    EmRegsVZ::SPI1Fifo fifo;
    fifo.head = int32_t(chunk.Get32());
    fifo.count = int32_t(chunk.Get32());
    uint8_t bytes[2 * EmRegsVZ::SPI1Fifo::kCapacity] = {};
    chunk.GetBlock(bytes, sizeof bytes);
    for (size_t i = 0; i < fifo.storage.size(); ++i) {
        fifo.storage[i] = uint16_t(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return fifo;
}

// Head and count index the storage: a damaged savestate must not reach past it.
bool FifoSound(const EmRegsVZ::SPI1Fifo& fifo) {
    return fifo.head >= 0 && fifo.head < EmRegsVZ::SPI1Fifo::kCapacity && fifo.count >= 0 &&
           fifo.count <= EmRegsVZ::SPI1Fifo::kCapacity;
}

}  // namespace

uint32_t EmRegsVZ::UnitStateWords() const { return 3 + 2 * (2 + kFifoWords); }

void EmRegsVZ::SaveUnitState(SavestateChunk& chunk) {
    chunk.Put32(uint32_t(fSPI1CyclesLeft));
    chunk.Put32(fSPI1ShiftWord);
    chunk.Put32(fSPI1Busy ? 1 : 0);
    SaveFifo(chunk, fSPI1Rx);
    SaveFifo(chunk, fSPI1Tx);
}

bool EmRegsVZ::LoadUnitState(SavestateChunk& chunk) {
    int32_t cyclesLeft = int32_t(chunk.Get32());
    uint16_t shiftWord = uint16_t(chunk.Get32());
    bool busy = chunk.Get32() != 0;
    SPI1Fifo rx = LoadFifo(chunk);
    SPI1Fifo tx = LoadFifo(chunk);
    if (chunk.Failed()) return true;  // the container already fails the restore
    if (!FifoSound(rx) || !FifoSound(tx)) return false;
    fSPI1CyclesLeft = cyclesLeft;
    fSPI1ShiftWord = shiftWord;
    fSPI1Busy = busy;
    fSPI1Rx = rx;
    fSPI1Tx = tx;
    return true;
}
