/*
 * Emulates a memory-stick host controller as 16-bit registers at fBase. The driver writes a TPC
 * and a size to MSCMD. For a read TPC the card executes at once and the driver drains the result
 * from MSDATA. For a write TPC, words are collected until the size is reached and then handed to
 * the card; words written before the command wait in a four-word FIFO. A transaction end, a card
 * interrupt or a card-detect change each set a pending bit and a status bit. While the enable bit
 * is set, the pending bits drive the line bit and its event, and reading the interrupt register
 * clears them.
 */
#include "emulator/hardware/EmRegsMB86189.h"

#include <algorithm>

#include "common/Diagnostics.h"
#include "emulator/CardImage.h"
#include "emulator/hardware/MemoryRegion.h"

namespace {

constexpr uint32_t kChunkVersion = 1;
// The chunk holds 138 words: 1 for the version, 5 for registers and counters, 128 for the 512-byte
// buffer, 2 for the FIFO head and count, and 2 for the four FIFO words. This total must match what
// Save(Savestate&) writes.
constexpr uint32_t kChunkWords = 138;
// A read may run two bytes past the largest transfer before the transaction ends.
constexpr uint32_t kMaxReadPosition = 514;

// Only these four TPCs carry data from the driver. WriteCommand treats every other TPC as a read.
bool IsWriteTpc(uint8_t tpc) {
    return tpc == MemoryStick::kSetRwRegAdrs || tpc == MemoryStick::kWriteReg ||
           tpc == MemoryStick::kWriteLongData || tpc == MemoryStick::kSetCmd;
}

}  // namespace

EmRegsMB86189::EmRegsMB86189(emuptr base) : fBase(base) {
    // The card's interrupt event raises the card source, which sets pending bit 0x40 and status
    // bit 14.
    fStick.InterruptEvent().AddHandler([this] { RaiseSource(kPendingCard, kIntCard); });
}

EmRegsMB86189::~EmRegsMB86189() = default;

void EmRegsMB86189::Initialize() {
    fStick.SetMapStorage(MemoryBlock::RegionPointer(MemoryRegion::memorystick),
                         MemoryBlock::DirtyPages(MemoryRegion::memorystick));
}

// Drops any running transaction, resets the card and empties the FIFO, the write buffer count and
// the read position.
void EmRegsMB86189::ClearTransfer() {
    fTransaction = kNone;
    fStick.Reset();
    fFifoHead = fFifoCount = 0;
    fWriteCount = 0;
    fReadPosition = 0;
}

void EmRegsMB86189::Reset(bool) {
    fCommand = 0;
    fControl = kControlResetValue;  // the line bit goes without an event
    fInterrupt = 0;
    fPort = 0;
    fPending = 0;
    ClearTransfer();
}

void EmRegsMB86189::SoftwareReset() {
    // Only the enable bit survives, so whether the transaction-end source raises the line depends
    // on that bit. Because fControl is reloaded without its line bit, an enabled controller
    // dispatches a rising edge below.
    fInterrupt &= kIntEnable;
    fPort = 0;
    fCommand = 0;
    fControl = kControlResetValue;
    ClearTransfer();
    fPending = kPendingTransactionEnd;
    RecomputeIrqLine();
    fInterrupt |= kIntTransactionEnd;
}

void EmRegsMB86189::BuildHandlerTable() {
    InstallDefaultHandlers();
    // The five registers are 2 bytes wide at offsets 0, 2, 4, 6 and 8. Offsets 0xA through 0x13
    // log and read 0.
    InstallHandlers(fBase + kMSCMD, &EmRegsMB86189::ReadCommand, &EmRegsMB86189::WriteCommand, 2);
    InstallHandlers(fBase + kControl, &EmRegsMB86189::ReadControl, &EmRegsMB86189::WriteControl, 2);
    InstallHandlers(fBase + kMSDATA, &EmRegsMB86189::ReadData, &EmRegsMB86189::WriteData, 2);
    InstallHandlers(fBase + kInterrupt, &EmRegsMB86189::ReadInterrupt, &EmRegsMB86189::WriteInterrupt, 2);
    InstallHandlers(fBase + kPort, &EmRegsMB86189::ReadPort, &EmRegsMB86189::WritePort, 2);
    InstallHandlers(fBase + kUnimplemented, &EmRegsMB86189::ReadUnimplemented,
                    &EmRegsMB86189::WriteUnimplemented, kRangeSize - kUnimplemented);
}

// Interrupt line

void EmRegsMB86189::RecomputeIrqLine() {
    // While the enable bit is clear, neither the line bit nor the event follows fPending. A later
    // call made with enable set recomputes the line from the pending bits that have accumulated.
    if (!(fInterrupt & kIntEnable)) return;
    const bool wasHigh = InterruptLine();
    const bool high = fPending != 0;
    if (high) fControl |= kControlLine;
    else fControl &= uint16_t(~kControlLine);
    // Only a change of level flags the interrupt recheck and dispatches. Raising a source while
    // the line is already high does neither.
    if (high != wasHigh) {
        regs.specialflags |= kSpecialIntRecheck;
        fLineEvent.Dispatch(high);
    }
}

// The pending bit is set first so that the recompute sees it. The status bit is set after the line
// event has been dispatched.
void EmRegsMB86189::RaiseSource(uint8_t pending, uint16_t status) {
    fPending |= pending;
    RecomputeIrqLine();
    fInterrupt |= status;
}

// MSCMD and MSDATA

uint32_t EmRegsMB86189::DataSize() const { return std::min<uint32_t>(fCommand & 0x3FF, kBufferSize); }

uint32_t EmRegsMB86189::ReadCommand(emuptr address, int size) {
    if (size != 2) {
        Log("illegal read of size %d from MSCMD (byte %u)", size, unsigned(address - fBase));
        return 0;
    }
    return fCommand;
}

void EmRegsMB86189::WriteCommand(emuptr address, int size, uint32_t value) {
    if (size != 2) {
        Log("illegal write of size %d (byte %u) to MSCMD (0x%x)", size, unsigned(address - fBase), value);
        return;
    }
    // A new command while a transaction runs is dropped, so the driver must wait for the
    // transaction to end.
    if (fTransaction != kNone) {
        Log("ignoring MSCMD write during running transaction");
        return;
    }
    fCommand = uint16_t(value);
    // Only the status bits 15 and 14 are cleared here. The pending bits stay set until the
    // interrupt register is read.
    fInterrupt &= uint16_t(~(kIntTransactionEnd | kIntCard));
    fWriteCount = 0;
    fReadPosition = 0;
    if ((fCommand & 0x3FF) > kBufferSize) Log("capping unexpected transfer size to 512 bytes");

    // A read TPC runs on the card immediately with no data. The driver then pulls the result
    // through MSDATA.
    if (!IsWriteTpc(Tpc())) {
        fTransaction = kReading;
        fStick.ExecuteTpc(Tpc(), 0, nullptr);
        return;
    }
    fTransaction = kWriting;
    // A write TPC with size 0 ends at once, and EndTransaction hands the card zero bytes.
    if (DataSize() == 0) {
        EndTransaction();
        return;
    }
    // Words the driver wrote ahead of the command.
    while (fFifoCount > 0 && fTransaction != kNone) {
        const uint16_t word = fFifo[fFifoHead];
        fFifoHead = (fFifoHead + 1) % kFifoCapacity;
        --fFifoCount;
        AcceptWord(word);
    }
}

void EmRegsMB86189::AcceptWord(uint16_t word) {
    // The buffer bound keeps a read TPC of size 0, which never reaches its count, inside it.
    const uint32_t size = DataSize();
    // The high byte is taken first. With an odd size such as 3, the second word's high byte ends
    // the transaction and its low byte is discarded.
    for (uint8_t byte : {uint8_t(word >> 8), uint8_t(word)}) {
        if (fWriteCount < kBufferSize) fWriteBuffer[fWriteCount] = byte;
        fWriteCount = std::min(fWriteCount + 1, kBufferSize);
        if (fWriteCount >= size) {
            EndTransaction();
            return;
        }
    }
}

void EmRegsMB86189::EndTransaction() {
    // A write transaction passes the collected bytes to the card only at its end, while a read
    // transaction just tells the card the data was taken.
    if (fTransaction == kWriting) fStick.ExecuteTpc(Tpc(), DataSize(), fWriteBuffer.data());
    else if (fTransaction == kReading) fStick.ReadDone();
    fFifoHead = fFifoCount = 0;
    RaiseSource(kPendingTransactionEnd, kIntTransactionEnd);
    // fTransaction is cleared only after the line event has been dispatched, so a subscriber that
    // asks for TransactionKind during that dispatch still sees the old kind.
    fTransaction = kNone;
}

uint32_t EmRegsMB86189::ReadData(emuptr, int size) {
    if (size != 2) {
        Log("illegal read of size %d from MSDATA", size);
        return 0;
    }
    // MSDATA reads 0, with no side effect, when no read transaction is running.
    if (fTransaction != kReading) return 0;
    const uint8_t* source = fStick.ReadSource();
    const uint32_t available = fStick.TransferSize();
    uint16_t value = 0;
    if (source) {
        // The bytes form a big-endian pair, and bytes past the card's transfer size read as 0.
        // With 3 bytes available at position 2, for example, the value is source[2] << 8.
        if (fReadPosition < available) value = uint16_t(source[fReadPosition] << 8);
        if (fReadPosition + 1 < available) value |= source[fReadPosition + 1];
    }
    fReadPosition += 2;
    // The transaction ends at the smaller of the card's transfer size and the command size. With
    // 512 of each, the 256th read ends it; when the card has 0 bytes, the first read ends it.
    if (fReadPosition >= std::min(available, DataSize())) EndTransaction();
    return value;
}

void EmRegsMB86189::WriteData(emuptr, int size, uint32_t value) {
    if (size != 2) {
        Log("illegal write of size %d (0x%x) to MSDATA", size, value);
        return;
    }
    // During any transaction, a read included, the word goes to AcceptWord. Otherwise it waits in
    // the FIFO until the next MSCMD write.
    if (fTransaction != kNone) {
        AcceptWord(uint16_t(value));
        return;
    }
    if (fFifoCount == kFifoCapacity) {
        Log("MSHCS: fifo overflow during write");
        return;
    }
    // The tail slot is (head + count) mod 4. With head 3 and count 2, for example, the word goes
    // to slot 1.
    fFifo[(fFifoHead + fFifoCount) % kFifoCapacity] = uint16_t(value);
    ++fFifoCount;
}

// Control and status, interrupt and port registers

uint32_t EmRegsMB86189::ReadControl(emuptr address, int size) {
    if (size == 4) {
        Log("invalid 32 bit read from MB86189 0x%08x", address);
        return 0;
    }
    // Bits 8-11 are never taken from the stored value; they are rebuilt on every read.
    uint16_t value = uint16_t(fControl & ~0x0F00);
    if (fTransaction == kReading) {
        const uint32_t available = fStick.TransferSize();
        // Bit 11 is set once every available byte has been read. Bit 10 is set while more than 3
        // remain; if the position has run past the available count, the subtraction wraps (4 - 6
        // gives 0xFFFFFFFE), so bit 10 is set too.
        if (fReadPosition == available) value |= 0x0800;
        if (available - fReadPosition > 3) value |= 0x0400;  // unsigned, as the chip counts
    } else {
        // Outside a read transaction, bit 11 always reads as set.
        value |= 0x0800;
    }
    if (fTransaction != kNone) value |= 0x4000;
    // The registers are big-endian: a byte access at offset 2 returns the high byte and one at
    // offset 3 returns the low byte.
    if (size == 1) return (address - fBase) == kControl ? value >> 8 : value & 0xFF;
    return value;
}

void EmRegsMB86189::WriteControl(emuptr address, int size, uint32_t value) {
    if (size == 4) {
        Log("invalid 32 bit read from MB86189 0x%08x <- 0x%x", address, value);
        return;
    }
    // A byte write to the high byte is ignored, which keeps the line bit under the controller's
    // control.
    if (size == 1 && address - fBase == kControl) return;
    const uint8_t low = uint8_t(value);
    // A falling edge of bit 7 performs a software reset, and the written byte is discarded because
    // fControl takes the reset value. Setting bit 7 only stores it.
    if ((fControl & kControlReset) && !(low & kControlReset)) {
        SoftwareReset();
        return;
    }
    fControl = uint16_t((fControl & 0xFF00) | low);
}

uint32_t EmRegsMB86189::ReadInterrupt(emuptr address, int size) {
    uint32_t value = fInterrupt;
    if (size == 1) value = (address - fBase) == kInterrupt ? value >> 8 : value & 0xFF;
    if (size == 4) {
        Log("invalid 32 bit read from MB86189 0x%08x", address);
        value = 0;
    }
    // Reading the register acknowledges all three pending sources, and the line then falls if
    // enable is set. The status bits stay set.
    fPending &= uint8_t(~(kPendingTransactionEnd | kPendingCard | kPendingCardDetect));
    RecomputeIrqLine();
    return value;
}

void EmRegsMB86189::WriteInterrupt(emuptr address, int size, uint32_t value) {
    switch (size) {
        case 4: Log("invalid 32 bit read from MB86189 0x%08x <- 0x%x", address, value & 0xFF); return;
        // A word write keeps only the low byte, so the status byte is cleared. Writing 0xC080, for
        // example, leaves 0x0080. Nothing here recomputes the line, so a change to enable takes
        // effect at the next recompute.
        case 2: fInterrupt = uint16_t(value & 0xFF); return;
        default:
            // A byte write to offset 6 sets the status byte directly, while offset 7 sets the
            // control byte.
            if (address - fBase == kInterrupt) fInterrupt = uint16_t((fInterrupt & 0x00FF) | (value & 0xFF) << 8);
            else fInterrupt = uint16_t((fInterrupt & 0xFF00) | (value & 0xFF));
            return;
    }
}

uint32_t EmRegsMB86189::ReadPort(emuptr address, int size) {
    // Bit 12 comes from the GPIO handler and bit 13 always reads 0, whatever was stored in those
    // bits.
    uint32_t value = uint16_t((fPort & ~0x3000) | (fGpioRead() ? 0x1000 : 0));
    // Reading the port clears the card-detect status bit, but it leaves the pending bit alone.
    fInterrupt &= uint16_t(~kIntCardDetect);
    if (size == 1) return (address - fBase) == kPort ? value >> 8 : value & 0xFF;
    if (size == 4) {
        Log("invalid 32 bit read from MB86189 0x%08x", address);
        return 0;
    }
    return value;
}

void EmRegsMB86189::WritePort(emuptr address, int size, uint32_t value) {
    switch (size) {
        case 4: Log("invalid 32 bit read from MB86189 0x%08x <- 0x%x", address, value); return;
        case 2: fPort = uint16_t(value); return;
        default:
            if (address - fBase == kPort) fPort = uint16_t((fPort & 0x00FF) | (value & 0xFF) << 8);
            else fPort = uint16_t((fPort & 0xFF00) | (value & 0xFF));
            return;
    }
}

uint32_t EmRegsMB86189::ReadUnimplemented(emuptr address, int size) {
    Log("unimplemented MSHC read of size %d from 0x%08x", size, address);
    return 0;
}

void EmRegsMB86189::WriteUnimplemented(emuptr address, int size, uint32_t value) {
    Log("unimplemented MSHC write of size %d to 0x%08x (0x%x)", size, address, value);
}

// Card slot

bool EmRegsMB86189::CardSlotQuery(int slot, uint32_t blockCount) {
    return slot == kSlot && MemoryStick::Accepts(blockCount);
}

void EmRegsMB86189::CardInserted(int slot, CardImage& image) {
    // The rest of the handler chain hears of the insertion before this card mounts the image.
    if (GetNextHandler()) GetNextHandler()->CardInserted(slot, image);
    if (slot == kSlot) fStick.Mount(image);
}

void EmRegsMB86189::CardRemoved(int slot) {
    if (GetNextHandler()) GetNextHandler()->CardRemoved(slot);
    if (slot == kSlot) fStick.AttachImage(nullptr);
}

void EmRegsMB86189::CardSlotNotify(int slot, CardImage& image) {
    // Unlike CardInserted, this attaches the image without mounting it and does not pass the call
    // down the chain.
    if (slot == kSlot) fStick.AttachImage(&image);
}

// Savestate

void EmRegsMB86189::Save(SavestateProbe& probe) {
    fStick.Save(probe);
    // The card's own chunk is counted by its Save call, and this adds the controller's fixed 138
    // words.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void EmRegsMB86189::Save(Savestate& savestate) {
    fStick.Save(savestate);
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    chunk->Put32(uint32_t(fCommand) << 16 | fControl);
    chunk->Put32(uint32_t(fInterrupt) << 16 | fPort);
    // The pending bits go in bits 8-15 and the transaction kind in the low byte. Bits 16-31 stay
    // 0, and Load checks that they are.
    chunk->Put32(uint32_t(fPending) << 8 | fTransaction);
    chunk->Put32(fWriteCount);
    chunk->Put32(fReadPosition);
    chunk->PutBlock(fWriteBuffer.data(), fWriteBuffer.size());
    chunk->Put32(fFifoHead);
    chunk->Put32(fFifoCount);
    chunk->PutBlock(fFifo.data(), sizeof fFifo);
}

void EmRegsMB86189::Load(SavestateLoader& loader) {
    MemoryStick::Saved stick;
    const MemoryStick::LoadResult stickResult = fStick.ReadChunk(loader, stick);
    // When the card refuses its chunk, neither the card nor the controller changes.
    if (stickResult == MemoryStick::LoadResult::kRefused) return;

    SavestateChunk* chunk = loader.HasChunk(kChunkType) ? loader.GetChunk(kChunkType) : nullptr;
    if (!chunk) {
        // Without the controller chunk the card still takes its saved state, but the controller
        // registers keep their current values.
        if (stickResult == MemoryStick::LoadResult::kRead) fStick.TakeSaved(stick);
        return;
    }
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore RegsMB86189: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    const uint32_t commandControl = chunk->Get32();
    const uint32_t interruptPort = chunk->Get32();
    const uint32_t pendingKind = chunk->Get32();
    const uint32_t writeCount = chunk->Get32();
    const uint32_t readPosition = chunk->Get32();
    std::array<uint8_t, kBufferSize> buffer;
    chunk->GetBlock(buffer.data(), buffer.size());
    const uint32_t fifoHead = chunk->Get32();
    const uint32_t fifoCount = chunk->Get32();
    std::array<uint16_t, kFifoCapacity> fifo;
    chunk->GetBlock(fifo.data(), sizeof fifo);
    // Every field is read into locals and checked before anything is assigned. The card takes its
    // saved state only after these checks pass, so a damaged chunk leaves both the card and the
    // controller as they were.
    if (chunk->Failed() || pendingKind >> 16 != 0 || (pendingKind & 0xFF) > kReading || writeCount > kBufferSize ||
        readPosition > kMaxReadPosition || fifoHead >= kFifoCapacity || fifoCount > kFifoCapacity) {
        Log("unable to restore RegsMB86189: damaged savestate");
        loader.SetFailed();
        return;
    }
    if (stickResult == MemoryStick::LoadResult::kRead) fStick.TakeSaved(stick);
    fCommand = uint16_t(commandControl >> 16);
    fControl = uint16_t(commandControl);
    fInterrupt = uint16_t(interruptPort >> 16);
    fPort = uint16_t(interruptPort);
    fPending = uint8_t(pendingKind >> 8);
    fTransaction = uint8_t(pendingKind);
    fWriteCount = writeCount;
    fReadPosition = readPosition;
    fWriteBuffer = buffer;
    fFifoHead = fifoHead;
    fFifoCount = fifoCount;
    fFifo = fifo;
}
