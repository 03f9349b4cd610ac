/*
 * Emulates a display and graphics controller's register file, kept as 32-bit words in fRegs. Byte
 * access goes through a lane table that follows the byte-lane control register. Accesses inside
 * the block's window but past the register file read 0 and drop writes. Inside the file, the
 * listed ranges go through ReadRegister and WriteRegister. WriteRegister stores the bytes, and
 * AfterWrite then reacts to the register: display registers and palette entries mark the whole
 * screen dirty, completed writes to the engine's control or destination register start a command,
 * and writes to the source window feed the engine. Savestate chunk 0xD0 carries the register file,
 * the engine state and a FIFO, and Load validates all of it before taking any.
 */
#include "emulator/hardware/EmRegsMediaQ11xx.h"

#include "common/Diagnostics.h"
#include "common/Savestate.h"
#include "emulator/SystemState.h"

namespace {

constexpr uint32_t kChunkVersion = 1;
constexpr uint32_t kRegisterWords = EmRegsMediaQ11xx::kRegisterFileSize / 4;
// Version, file, last write (2), counters, leading pixels, pattern (32), pattern position,
// source buffer (32), its index and fill, skip, source and destination positions, flags, FIFO
// head and count; the FIFO words follow.
constexpr uint32_t kChunkWordsBeforeFifo = 1 + kRegisterWords + 2 + 1 + 1 + 32 + 1 + 32 + 1 + 1 + 1 + 1 + 1 + 1 + 1;

struct Range {
    uint32_t first, last;  // register offsets, inclusive, every 4 bytes
};

// Registers the controller has (others below 0x2000 read all ones and ignore writes).
constexpr Range kRegisterRanges[] = {
    {0x000, 0x010}, {0x080, 0x090}, {0x100, 0x10C}, {0x180, 0x1FC}, {0x200, 0x24C}, {0x280, 0x284},
    {0x290, 0x290}, {0x2A0, 0x2B4}, {0x2C0, 0x2D4}, {0x300, 0x320}, {0x380, 0x39C}, {0x400, 0x414},
    {0x42C, 0x42C}, {0x43C, 0x43C}, {0x500, 0x558}, {0x600, 0x6DC}, {0x800, 0xFFC}, {0x1000, 0x1048},
};

// A hard reset: these ranges are cleared, then the listed values set.
constexpr Range kClearedOnReset[] = {
    {0x000, 0x010}, {0x080, 0x088}, {0x100, 0x10C}, {0x180, 0x1FC}, {0x200, 0x200}, {0x230, 0x230},
    {0x280, 0x284}, {0x290, 0x290}, {0x2A0, 0x2AC}, {0x2C0, 0x2C4}, {0x2CC, 0x2CC}, {0x300, 0x320},
    {0x380, 0x39C}, {0x40C, 0x40C}, {0x500, 0x558}, {0x600, 0x61C}, {0x62C, 0x62C}, {0x638, 0x63C},
    {0x1000, 0x103C},
};

struct ResetValue {
    uint32_t offset, value;
};

constexpr ResetValue kResetValues[] = {
    {0x304, 0xF0000000}, {0x384, 0xF0000000}, {0x38C, 0x40},       {0x400, 0x01204D51},
    {0x404, 0x02800000}, {0x408, 0x03800000}, {0x42C, 0x100},      {0x43C, 0x100},
    {0x500, 0x10},       {0x534, 0x2EDF},     {0x544, 0x628},      {0x548, 0x1102},
    {0x608, 0x0FFCFCFF}, {0x628, 0xF0030000},
};

// Initialize and each Load set this configuration word, and writes to it are ignored.
constexpr uint32_t kConfigurationValue = 0x40;

}  // namespace

EmRegsMediaQ11xx::EmRegsMediaQ11xx(EmRegsFrameBuffer& frameBuffer, emuptr registerBase, emuptr frameBufferBase,
                                   uint32_t screenLayout)
    : fFrameBuffer(frameBuffer), fBase(registerBase), fFrameBufferBase(frameBufferBase), fScreenLayout(screenLayout) {}

EmRegsMediaQ11xx::~EmRegsMediaQ11xx() = default;

uint8_t* EmRegsMediaQ11xx::HostAddress(emuptr address) {
    const uint32_t offset = address - fBase;
    // Only the register file has host memory; the rest of the window returns nullptr.
    if (offset >= kRegisterFileSize) return nullptr;
    return reinterpret_cast<uint8_t*>(fRegs.data()) + offset;
}

void EmRegsMediaQ11xx::Initialize() {
    fPaletteChanged = true;
    fRegs[kConfiguration >> 2] = kConfigurationValue;
}

void EmRegsMediaQ11xx::Reset(bool hard) {
    // A soft reset leaves every register and all engine state untouched.
    if (!hard) return;
    for (const Range& range : kClearedOnReset)
        for (uint32_t offset = range.first; offset <= range.last; offset += 4) fRegs[offset >> 2] = 0;
    // The values are applied after the clearing, so they win where a range covers them; for
    // example, 0x304 lies inside {0x300, 0x320}.
    for (const ResetValue& reset : kResetValues) fRegs[reset.offset >> 2] = reset.value;
    // The lane table must follow the byte-lane control register's post-reset value before the next
    // access.
    RecomputeLanes();
    fLastWriteAddress = 0;
    fLastWriteSize = 0;
    fEngine.busy = false;
    fFifoHead = fFifoCount = 0;
    fPaletteChanged = true;
}

void EmRegsMediaQ11xx::BuildHandlerTable() {
    InstallDefaultHandlers();
    for (const Range& range : kRegisterRanges)
        InstallHandlers(fBase + range.first, &EmRegsMediaQ11xx::ReadRegister, &EmRegsMediaQ11xx::WriteRegister,
                        range.last + 4 - range.first);
    // Power-status reads go through ReadPowerStatus, and writes to the configuration word are
    // ignored, so it keeps the value Initialize set.
    InstallHandlers(fBase + kPowerStatus, &EmRegsMediaQ11xx::ReadPowerStatus, &EmRegsMediaQ11xx::WriteRegister, 4);
    InstallHandlers(fBase + kConfiguration, static_cast<ReadFunction>(&EmRegsMediaQ11xx::ReadRegister),
                    &EmRegs::WriteIgnored, 4);
}

// ---------------------------------------------------------------------------------------------
// The window past the register file.

uint32_t EmRegsMediaQ11xx::ReadLong(emuptr address) {
    // An address below fBase wraps to a large unsigned offset, so it also falls outside and reads
    // 0.
    return address - fBase < kRegisterFileSize ? EmRegs::ReadLong(address) : 0;
}
uint32_t EmRegsMediaQ11xx::ReadWord(emuptr address) {
    return address - fBase < kRegisterFileSize ? EmRegs::ReadWord(address) : 0;
}
uint32_t EmRegsMediaQ11xx::ReadByte(emuptr address) {
    return address - fBase < kRegisterFileSize ? EmRegs::ReadByte(address) : 0;
}
void EmRegsMediaQ11xx::WriteLong(emuptr address, uint32_t value) {
    if (address - fBase < kRegisterFileSize) EmRegs::WriteLong(address, value);
}
void EmRegsMediaQ11xx::WriteWord(emuptr address, uint32_t value) {
    if (address - fBase < kRegisterFileSize) EmRegs::WriteWord(address, value);
}
void EmRegsMediaQ11xx::WriteByte(emuptr address, uint32_t value) {
    if (address - fBase < kRegisterFileSize) EmRegs::WriteByte(address, value);
}

// ---------------------------------------------------------------------------------------------
// Byte lanes.

void EmRegsMediaQ11xx::RecomputeLanes() {
    const uint32_t control = Register(kByteLaneControl);
    // Bit 0 takes precedence over bit 1. Bit 0 swaps the bytes within each 16-bit half, bit 1
    // swaps the halves, and with neither set offset n maps to bits 8n upward.
    if (control & 1) fLanes = {1, 0, 3, 2};
    else if (control & 2) fLanes = {2, 3, 0, 1};
    else fLanes = {0, 1, 2, 3};
}

// The emulated byte at `offset`; a byte past the file (a long access two bytes before its end)
// reads 0.
uint8_t EmRegsMediaQ11xx::LaneByte(uint32_t offset) const {
    if (offset >= kRegisterFileSize) return 0;
    // With word 0x11223344 and the identity lanes, offset 0 reads 0x44 and offset 3 reads 0x11.
    // With lanes {1, 0, 3, 2}, offset 0 reads 0x33.
    return uint8_t(fRegs[offset >> 2] >> (8 * fLanes[offset & 3]));
}

void EmRegsMediaQ11xx::SetLaneByte(uint32_t offset, uint8_t value) {
    if (offset >= kRegisterFileSize) return;
    const uint32_t shift = 8 * fLanes[offset & 3];
    uint32_t& word = fRegs[offset >> 2];
    // Only the selected byte of the word is replaced, and the other three are kept.
    word = (word & ~(0xFFu << shift)) | uint32_t(value) << shift;
}

uint32_t EmRegsMediaQ11xx::ReadRegister(emuptr address, int size) {
    const uint32_t offset = address - fBase;
    uint32_t value = 0;
    // The byte at the lowest offset ends up most significant. A 2-byte read at offset 0 of
    // 0x11223344 with the identity lanes, for example, gives 0x4433.
    for (int i = 0; i < size; ++i) value = value << 8 | LaneByte(offset + uint32_t(i));
    return value;
}

uint32_t EmRegsMediaQ11xx::ReadPowerStatus(emuptr address, int size) {
    // The oscillators and PLLs report themselves stable.
    uint32_t& word = fRegs[kPowerStatus >> 2];
    // Bits 0-4 and 8-12 are forced to 0x10 and bit 16 is cleared before each read, whatever was
    // stored there.
    word = (word & ~(0x1Fu | 0x1Fu << 8 | 1u << 16)) | 0x10 | 0x10 << 8;
    return ReadRegister(address, size);
}

bool EmRegsMediaQ11xx::CompletesRegister(emuptr address, int size) const {
    if (size == 4) return true;
    // A long write completes a register. A word write completes one only at the upper half
    // (address & 3 == 2), and only when the previous write was a word to the lower half just
    // before it. Word writes to +0x200 then +0x202 complete the register, but a byte write in
    // between breaks the pair.
    return size == 2 && (address & 3) == 2 && fLastWriteSize == 2 && fLastWriteAddress + 2 == address;
}

void EmRegsMediaQ11xx::WriteRegister(emuptr address, int size, uint32_t value) {
    const uint32_t offset = address - fBase;
    // The most significant byte goes to the lowest offset. Writing 0xAABB at offset 4 puts 0xAA at
    // 4 and 0xBB at 5, each through the lanes.
    for (int i = 0; i < size; ++i) SetLaneByte(offset + uint32_t(i), uint8_t(value >> (8 * (size - 1 - i))));
    // This must be computed before the last-write fields are overwritten, because
    // CompletesRegister compares against the previous write.
    const bool completes = CompletesRegister(address, size);
    fLastWriteAddress = address;
    fLastWriteSize = uint32_t(size);
    // Rounding the offset down makes a byte or word write anywhere in a register reach that
    // register's case.
    AfterWrite(offset & ~3u, size, completes);
    if (offset >= kSourceWindow && offset < kSourceWindowEnd) PushSourceWord(offset, completes);
}

void EmRegsMediaQ11xx::AfterWrite(uint32_t offset, int /*size*/, bool completes) {
    switch (offset) {
        case kGcControl:
        case kGcHorizontalDisplayEnd:
        case kGcVerticalDisplayEnd:
        case kGcStride:
            gSystemState.MarkWholeScreenDirty();
            return;
        case kGcFrameStart:
            // Only the low 18 bits of the frame start are kept.
            fRegs[kGcFrameStart >> 2] &= 0x3FFFF;
            gSystemState.MarkWholeScreenDirty();
            return;
        case kGeControl:
            // Bit 27 of the engine control decides which register's completing write starts a
            // command. When it is clear, the control register itself starts the command; when it
            // is set, the destination register does, so the driver's order of writes matters.
            if (completes && (Register(kGeControl) & (1u << 27)) == 0) StartEngineCommand();
            return;
        case kGeDestination:
            if (completes && (Register(kGeControl) & (1u << 27)) != 0) StartEngineCommand();
            return;
        case kByteLaneControl:
            // The new lanes apply from the next access on, and this write was stored with the old
            // ones.
            RecomputeLanes();
            return;
        default: break;
    }
    if (offset >= kPalette && offset < kPaletteEnd) {
        fPaletteChanged = true;
        gSystemState.MarkWholeScreenDirty();
    }
}

// ---------------------------------------------------------------------------------------------
// PacifiC.

void EmRegsMediaQ11xxPacifiC::BuildHandlerTable() {
    EmRegsMediaQ11xx::BuildHandlerTable();
    InstallHandlers(StartAddress() + kPacifiCPanel, &EmRegsMediaQ11xxPacifiC::ReadPanel,
                    &EmRegsMediaQ11xxPacifiC::WritePanel, 4);
}

// Panel reads always have bit 7 set.
uint32_t EmRegsMediaQ11xxPacifiC::ReadPanel(emuptr address, int size) { return ReadRegister(address, size) | 0x80; }

void EmRegsMediaQ11xxPacifiC::WritePanel(emuptr address, int size, uint32_t value) {
    WriteRegister(address, size, value);
    gSystemState.MarkWholeScreenDirty();
}

// ---------------------------------------------------------------------------------------------
// Savestate chunk 0xD0.

void EmRegsMediaQ11xx::Save(SavestateProbe& probe) {
    // The chunk has a fixed size, and the probe only needs the word count.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWordsBeforeFifo + kFifoCapacity;
}

namespace {

// Each argument keeps its low 16 bits. For example, (0x12345, 7) gives 0x23450007.
uint32_t Halves(uint32_t upper, uint32_t lower) { return (upper & 0xFFFF) << 16 | (lower & 0xFFFF); }

void PutColours(SavestateChunk& chunk, const std::array<uint16_t, 64>& colours) {
    // Two colours are packed per word, with the odd index in the upper half, which is the layout
    // GetColours reverses.
    for (size_t k = 0; k < 32; ++k) chunk.Put32(uint32_t(colours[2 * k + 1]) << 16 | colours[2 * k]);
}

void GetColours(SavestateChunk& chunk, std::array<uint16_t, 64>& colours) {
    for (size_t k = 0; k < 32; ++k) {
        const uint32_t word = chunk.Get32();
        colours[2 * k] = uint16_t(word);
        colours[2 * k + 1] = uint16_t(word >> 16);
    }
}

}  // namespace

void EmRegsMediaQ11xx::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    const Engine& e = fEngine;
    chunk->Put32(kChunkVersion);
    for (uint32_t word : fRegs) chunk->Put32(word);
    chunk->Put32(fLastWriteAddress);
    chunk->Put32(fLastWriteSize);
    chunk->Put32(Halves(e.columnCounter, e.rowCounter));
    chunk->Put32(Halves(e.leadingFirst, e.leadingLater));
    PutColours(*chunk, e.pattern);
    chunk->Put32(Halves(e.patternColumn, e.patternRow));
    PutColours(*chunk, e.sourceBuffer);
    chunk->Put32(Halves(e.sourceIndex, e.sourceFill));
    chunk->Put32(e.skip);
    chunk->Put32(Halves(e.sourceX, e.sourceY));
    chunk->Put32(Halves(e.destinationX, e.destinationY));
    // busy is bit 2, patternUsed bit 1 and sourceUsed bit 0.
    chunk->Put32(uint32_t(e.busy) << 2 | uint32_t(e.patternUsed) << 1 | uint32_t(e.sourceUsed));
    chunk->Put32(fFifoHead);
    chunk->Put32(fFifoCount);
    for (uint32_t word : fFifo) chunk->Put32(word);
}

void EmRegsMediaQ11xx::Load(SavestateLoader& loader) {
    // Unlike a missing frame-buffer chunk, a missing chunk here fails the load.
    SavestateChunk* chunk = loader.HasChunk(kChunkType) ? loader.GetChunk(kChunkType) : nullptr;
    if (!chunk) {
        Log("unable to restore RegsMediaQ11xx: missing savestate");
        loader.SetFailed();
        return;
    }
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore RegsMediaQ11xx: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    std::array<uint32_t, kRegisterWords> regs;
    for (uint32_t& word : regs) word = chunk->Get32();
    const uint32_t lastAddress = chunk->Get32();
    const uint32_t lastSize = chunk->Get32();
    Engine e;
    uint32_t word = chunk->Get32();
    e.columnCounter = uint16_t(word >> 16);
    e.rowCounter = uint16_t(word);
    word = chunk->Get32();
    e.leadingFirst = uint16_t(word >> 16);
    e.leadingLater = uint16_t(word);
    GetColours(*chunk, e.pattern);
    word = chunk->Get32();
    e.patternColumn = uint16_t(word >> 16);
    e.patternRow = uint16_t(word);
    GetColours(*chunk, e.sourceBuffer);
    word = chunk->Get32();
    e.sourceIndex = uint16_t(word >> 16);
    e.sourceFill = uint16_t(word);
    const uint32_t skip = chunk->Get32();
    e.skip = uint16_t(skip);
    word = chunk->Get32();
    e.sourceX = uint16_t(word >> 16);
    e.sourceY = uint16_t(word);
    word = chunk->Get32();
    e.destinationX = uint16_t(word >> 16);
    e.destinationY = uint16_t(word);
    const uint32_t flags = chunk->Get32();
    e.busy = (flags & 4) != 0;
    e.patternUsed = (flags & 2) != 0;
    e.sourceUsed = (flags & 1) != 0;
    const uint32_t fifoHead = chunk->Get32();
    const uint32_t fifoCount = chunk->Get32();
    std::array<uint32_t, kFifoCapacity> fifo;
    for (uint32_t& w : fifo) w = chunk->Get32();

    // Every index and count is checked against its array before the block takes any of it.
    const uint32_t width = regs[kGeDimension >> 2] & 0xFFF, height = (regs[kGeDimension >> 2] >> 16) & 0xFFF;
    // The pattern position must be in 0-7, the leading counts and skip in 0-63, and the last write
    // size one of 0, 1, 2 or 4. A busy engine's counters must lie inside its dimensions, so a busy
    // engine with width 0 always counts as damaged.
    const bool damaged = chunk->Failed() || fifoHead >= kFifoCapacity || fifoCount > kFifoCapacity ||
                         e.sourceFill > e.sourceBuffer.size() || e.sourceIndex > e.sourceFill ||
                         e.patternColumn > 7 || e.patternRow > 7 || e.leadingFirst > 63 || e.leadingLater > 63 ||
                         skip > 63 || (lastSize != 0 && lastSize != 1 && lastSize != 2 && lastSize != 4) ||
                         (e.busy && (e.columnCounter >= width || e.rowCounter >= height));
    if (damaged) {
        Log("unable to restore RegsMediaQ11xx: damaged savestate");
        loader.SetFailed();
        return;
    }
    fRegs = regs;
    fLastWriteAddress = lastAddress;
    fLastWriteSize = lastSize;
    fEngine = e;
    fFifoHead = fifoHead;
    fFifoCount = fifoCount;
    fFifo = fifo;
    // The configuration word is reset whatever the savestate held. The lanes follow the restored
    // byte-lane control, and the palette and whole screen are redrawn.
    fRegs[kConfiguration >> 2] = kConfigurationValue;
    RecomputeLanes();
    fPaletteChanged = true;
    gSystemState.MarkWholeScreenDirty();
}
