/*
 * Emulates a CompactFlash card's memory window and its ATA registers. Word and byte accesses from
 * the guest are decoded by offset into attribute bytes or task-file registers, and the board's
 * CPLD state decides power and byte order. Data-register accesses go through EmCFIO, which walks a
 * sector count through a single 512-byte buffer. A write to register 7 runs a command that sets
 * the engine's LBA, count and position. The status register reports from the engine's counters
 * whether data is still expected, an error is pending, or the transfer is done.
 */
#include "emulator/hardware/handera/EmRegsCFMemCard.h"

#include <utility>

namespace {

constexpr uint8_t kAttributeBytes[8] = {0x00, 0x00, 0x00, 0x80, 0x00, 0x2E, 0x00, 0x00};
constexpr uint32_t kSectorSize = 512;

enum : uint8_t {
    kStatusReady = 0x50,
    kStatusError = 0x51,
    kStatusDataRequest = 0x58,
};

}  // namespace

// Engine

void EmCFIO::Clear() {
    // Leaves lba and the buffer as they are; the next command sets them.
    count = transferred = 0;
    position = 0;
    errorPending = false;
    errorValue = 0;
}

// Each read takes the byte at position. Finishing a sector with more to come steps lba, rewinds
// and zero-fills the buffer. With count 2, read 512 starts sector 1 and read 1024 leaves
// transferred at 2, so later reads return 0.
uint8_t EmCFIO::ReadData() {
    uint8_t byte = 0;
    if (transferred < count) {
        byte = buffer[size_t(position)];
        if (++position == int32_t(kSectorSize)) {
            ++transferred;
            if (transferred < count) {
                ++lba;
                position = 0;
                buffer.fill(0);
                errorPending = false;
                return byte;
            }
        }
    }
    // Reached by every read except one that opens a new sector, so a pending error shows as
    // errorValue 1.
    if (errorPending) errorValue = 1;
    return byte;
}

// Any data write drops a pending error. Bytes beyond count sectors are ignored.
void EmCFIO::WriteData(uint8_t byte) {
    errorPending = false;
    if (transferred >= count) return;
    buffer[size_t(position)] = byte;
    if (++position == int32_t(kSectorSize)) {
        ++transferred;
        // The buffer is not cleared between written sectors.
        if (transferred < count) {
            ++lba;
            position = 0;
        }
    }
}

// Task file

void EmRegsCFAta::Initialize() {
    fDiagnosticDone = false;
    fIO.Clear();
    // Each register starts as its own index, so register 2 gives a count of 2 sectors until the
    // guest writes it.
    for (uint8_t r = 0; r < 16; ++r) fTaskFile[r] = r;
    fTaskFile[6] = 0xA0;
}

uint8_t EmRegsCFAta::Read(uint32_t r) {
    switch (r) {
        case 0:
        case 8:
        case 9: return fTaskFile[r] = fIO.ReadData();
        case 1:
        // After command 0x90 this reads 1 until the next command; otherwise it is errorValue while
        // an error is pending.
        case 13: return fDiagnosticDone ? 1 : fIO.errorPending ? fIO.errorValue : 0;
        // Counts of 256 or more read as 0.
        case 2: return fIO.transferred < 256 ? uint8_t(fIO.transferred) : 0;
        case 7:
        case 14:
            if (fIO.transferred == fIO.count) {
                if (fIO.errorPending) return kStatusError;
                // Every status read after a finished transfer moves on by the sector count.
                fLba += fSectorCount;
                fTaskFile[3] = uint8_t(fLba);
                fTaskFile[4] = uint8_t(fLba >> 8);
                fTaskFile[5] = uint8_t(fLba >> 16);
                return kStatusReady;
            }
            return fIO.errorPending ? kStatusError : kStatusDataRequest;
        default: return r < 16 ? fTaskFile[r] : 0;
    }
}

void EmRegsCFAta::Write(uint32_t r, uint8_t value) {
    if (r >= 16) return;
    // Stored first, so register 7 keeps the last command and registers 8 and 9 keep the last data
    // byte.
    fTaskFile[r] = value;
    switch (r) {
        case 0:
        case 8:
        case 9: fIO.WriteData(value); return;
        case 7:
            fDiagnosticDone = false;
            fIO.errorPending = false;
            fIO.errorValue = 0;
            Command(value);
            return;
        // A register 14 write stops any transfer by zeroing count and transferred.
        case 14: fIO.Clear(); return;
        default: return;
    }
}

void EmRegsCFAta::StartSectors(bool clearBuffer) {
    fReserved = 0;
    fIO.transferred = 0;
    fIO.position = 0;
    // 28-bit LBA. Registers 3 = 0x10, 4 = 0x02, 5 = 0x00 and 6 = 0xA1 give 0x01000210.
    fLba = fIO.lba = uint32_t(fTaskFile[3]) | uint32_t(fTaskFile[4]) << 8 | uint32_t(fTaskFile[5]) << 16 |
                     uint32_t(fTaskFile[6] & 0x0F) << 24;
    // A count of 0 means 256 sectors.
    fSectorCount = fIO.count = fTaskFile[2] ? fTaskFile[2] : 256;
    if (clearBuffer) fIO.buffer.fill(0);
}

void EmRegsCFAta::Command(uint8_t command) {
    switch (command) {
        case 0x20:
        case 0x21: StartSectors(true); return;   // read sectors
        case 0x30:
        case 0x31: StartSectors(false); return;  // write sectors
        case 0x90: fDiagnosticDone = true; return;
        case 0xC6:  // set multiple mode: not supported
            fIO.errorPending = true;
            fIO.errorValue = 4;
            return;
        case 0xEC:  // identify: one sector of whatever the buffer holds
            // fLba and fSectorCount keep their values from the last read or write command.
            fIO.count = 1;
            fIO.transferred = 0;
            fIO.position = 0;
            return;
        default: return;
    }
}

// Card window

uint8_t EmRegsCFMemCard::ReadOffset(uint32_t offset) {
    // Attribute bytes sit at 0x200–0x207 and the task file at 0x1000–0x1FFF. Every other offset
    // reads 0, and task-file offsets of 16 or more read 0 too.
    if (offset >= kAttributes && offset < kAttributes + 8) return kAttributeBytes[offset - kAttributes];
    if (offset >= kTaskFile && offset < kTaskFile + 0x1000) return fAta.Read(offset - kTaskFile);
    return 0;
}

uint32_t EmRegsCFMemCard::ReadByte(emuptr address) {
    if (!Answers()) return 0x3F;
    return ReadOffset(address - kStart);
}

uint32_t EmRegsCFMemCard::ReadWord(emuptr address) {
    if (!Answers()) return 0x003F;
    const uint32_t offset = address - kStart;
    uint8_t first = 0, second = 0;
    if (offset >= kAttributes && offset < kAttributes + 8) {
        first = kAttributeBytes[offset - kAttributes];
        // A word starting at the last attribute byte gets 0 in its second byte.
        second = offset + 1 < kAttributes + 8 ? kAttributeBytes[offset + 1 - kAttributes] : 0;
    } else if (offset >= kTaskFile && offset < kTaskFile + 0x1000) {
        // A word at the data register moves the two data bytes of registers 8 and 9.
        const uint32_t r = offset == kTaskFile ? 8 : offset - kTaskFile;
        first = fAta.Read(r);
        second = fAta.Read(r + 1);
    }
    // Data bytes 0x12 then 0x34 give 0x3412, or 0x1234 with cfByteSwap set.
    return fBoard.cfByteSwap ? uint32_t(first) << 8 | second : uint32_t(second) << 8 | first;
}

void EmRegsCFMemCard::WriteWord(emuptr address, uint32_t value) {
    const uint32_t offset = address - kStart;
    // Writes need only power, not the access or swap condition that Answers applies to reads;
    // attribute bytes cannot be written.
    if (!fBoard.cfPowered || offset < kTaskFile || offset >= kTaskFile + 0x1000) return;
    uint8_t first = uint8_t(value), second = uint8_t(value >> 8);
    if (fBoard.cfByteSwap) std::swap(first, second);
    // A word at offset 6 writes register 6 before register 7, so the command runs with register 6
    // already set.
    const uint32_t r = offset == kTaskFile ? 8 : offset - kTaskFile;
    fAta.Write(r, first);
    fAta.Write(r + 1, second);
}

void EmRegsCFMemCard::WriteByte(emuptr address, uint32_t value) {
    const uint32_t offset = address - kStart;
    if (!fBoard.cfPowered || offset < kTaskFile || offset >= kTaskFile + 0x1000) return;
    // Register numbers of 16 or more are dropped by EmRegsCFAta::Write.
    fAta.Write(offset - kTaskFile, uint8_t(value));
}
