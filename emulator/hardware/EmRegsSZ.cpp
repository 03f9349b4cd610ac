// The SZ block: its register map and reset image, its memory-layout and clock answers and its
// interrupt levels. The ports, the serial units, the LCD and the savestate have files of their
// own (EmRegsSZPorts, EmRegsSZSerial, EmRegsSZLCD, EmRegsSZSavestate).
#include "emulator/hardware/EmRegsSZ.h"

#include <algorithm>

#include "emulator/hardware/EmMemory.h"
#include "emulator/hardware/EmRegsDragonballTimers.h"
#include "emulator/hardware/EmRegsESRAM.h"
#include "emulator/hardware/EmSPISlave.h"

using namespace DragonballTimers;

namespace {

// Turns an offset in the module group at 0xFFFE0000 into an offset counted from kStart, so
// module-group and system-page registers share one table form and one install path.
constexpr int32_t M(uint32_t offset) { return EmRegsSZ::Module(offset); }

using Span = EmRegsDragonball::Span;

// Registers that hold what the guest writes, as (offset from kStart, width); module-group
// registers through M().
struct WideSpan {
    // Offset from kStart; module-group entries have already gone through M().
    int32_t offset;
    // Bytes covered by the entry: 1, 2 or 4 in these tables.
    uint8_t width;
};

// BuildHandlerTable gives each entry InstallStore. Registers with behaviour are installed
// afterwards by their own Install calls.
constexpr WideSpan kStoreRegisters[] = {
    // First module group: control words.
    {M(0x000), 2}, {M(0x002), 2}, {M(0x004), 2}, {M(0x006), 2}, {M(0x008), 2}, {M(0x00E), 2},
    // Sampler registers without behaviour.
    {M(0x214), 2}, {M(0x218), 4}, {M(0x22C), 2}, {M(0x230), 4},
    // Module registers.
    {M(0x300), 2}, {M(0x304), 2}, {M(0x308), 2}, {M(0x310), 2}, {M(0x314), 2}, {M(0x318), 2},
    {M(0x31C), 2}, {M(0x320), 2}, {M(0x324), 2}, {M(0x326), 2}, {M(0x328), 2}, {M(0x32C), 2},
    {M(0x330), 2}, {M(0x332), 2}, {M(0x334), 2}, {M(0x338), 2}, {M(0x33C), 2},
    // LCD registers without behaviour.
    {M(0x808), 2}, {M(0x80A), 2}, {M(0x80C), 2}, {M(0x80E), 2}, {M(0x810), 2}, {M(0x812), 2},
    {M(0x816), 2}, {M(0x818), 2}, {M(0x81A), 2}, {M(0x81C), 2},
    {M(0x822), 2}, {M(0x824), 2}, {M(0x826), 2}, {M(0x828), 2}, {M(0x82A), 2},
    // System page.
    {0x000, 1}, {0x003, 1}, {0x008, 2},                                  // SCR, system registers
    {0x100, 2}, {0x102, 2}, {0x104, 2}, {0x106, 2}, {0x10C, 2},          // chip-select bases
    {0x112, 2}, {0x114, 2}, {0x116, 2}, {0x118, 2}, {0x150, 2},          // chip selects
    {0x180, 2}, {0x182, 2}, {0x192, 2},
    {0x202, 2}, {0x204, 2}, {0x207, 1}, {0x208, 2}, {0x20A, 2}, {0x20C, 2},  // PLL, PCTLR, clocks
    {0x314, 2}, {0x316, 2}, {0x318, 2}, {0x31A, 2}, {0x31C, 2}, {0x31E, 2}, {0x320, 2},  // levels
    {0x502, 1},                                                          // PWM 1 register
    {0x510, 2}, {0x512, 2}, {0x514, 2},                                  // PWM 2
    {0x700, 2}, {0x702, 2}, {0x706, 2}, {0x708, 2}, {0x70A, 2},          // SPI
    {0x800, 1}, {0x804, 1}, {0x808, 1}, {0x80C, 1}, {0x810, 1},          // byte registers
    {0x90A, 2}, {0x90C, 2}, {0x91A, 2}, {0x91C, 2},                      // UART plain, FIFO marks
    {0xB04, 4}, {0xB0A, 2}, {0xB12, 2}, {0xB1A, 2}, {0xB1C, 2},          // RTCALRM, watchdog, ...
    {0xC04, 4}, {0xC08, 4}, {0xC0C, 4}, {0xC10, 2},                      // DRAM controller
    {0xD00, 4}, {0xD04, 4}, {0xD08, 2}, {0xD0A, 2}, {0xD0C, 2}, {0xD0E, 2},  // ICE
};

// Each entry gets InstallReadOnly, so it reads what the reset image put there. For example, the
// chip id and mask id bytes read 0x56 and 0x01.
constexpr WideSpan kReadOnlyRegisters[] = {
    {M(0x21C), 4},                           // sampler status
    {0x004, 1}, {0x005, 1}, {0x006, 2},      // chip id, mask id, id word
    {0x505, 1}, {0x516, 2},                  // PWM counters
};

// Handed out through ResetImage() as (offset, width, value) entries, with module-group offsets
// passed through M(). The read-only registers get their only value from here, for example the
// words inside the status group at M(0x400).
constexpr EmRegsDragonball::ResetValue kResetImage[] = {
    {M(0x004), 2, 0x01FF},
    {M(0x308), 2, 0x0036}, {M(0x314), 2, 0x0040}, {M(0x318), 2, 0xFFFF}, {M(0x324), 2, 0x0380},
    {M(0x328), 2, 0x000F},
    {M(0x406), 2, 0x1010}, {M(0x40E), 2, 0x0010}, {M(0x410), 2, 0x8000}, {M(0x41C), 2, 0x8000},
    {M(0x41E), 2, 0x00FF},
    {M(0x436), 2, 0x0080}, {M(0x466), 2, 0x0080}, {M(0x496), 2, 0x0080}, {M(0x4C6), 2, 0x0080},
    {M(0x4F6), 2, 0x0080},
    {M(0x43A), 2, 0x01FF}, {M(0x46A), 2, 0x01FF}, {M(0x49A), 2, 0x01FF}, {M(0x4CA), 2, 0x01FF},
    {M(0x4FA), 2, 0x01FF},
    {M(0x440), 2, 0x0001}, {M(0x470), 2, 0x0001}, {M(0x4A0), 2, 0x0001}, {M(0x4D0), 2, 0x0001},
    {M(0x500), 2, 0x0001},
    {M(0x444), 2, 0x0100}, {M(0x474), 2, 0x0100}, {M(0x4A4), 2, 0x0100}, {M(0x4D4), 2, 0x0100},
    {M(0x504), 2, 0x0100},
    {M(0x80C), 2, 0x0101}, {M(0x80E), 2, 0x00FF},
    {M(0x818), 2, 0x0400}, {M(0x81C), 2, 0x0401}, {M(0x820), 2, 0x0073}, {M(0x824), 2, 0x0404},
    {0x000, 1, 0x1C},
    {0x004, 1, 0x56}, {0x005, 1, 0x01},
    {0x008, 2, 0x1FFF},
    {0x110, 2, 0x00B0}, {0x116, 2, 0x0200}, {0x118, 2, 0x0060}, {0x150, 2, 0x9C00},
    {0x200, 2, 0x2414}, {0x202, 2, 0x3CE8}, {0x204, 2, 0x0900},
    {0x207, 1, 0x1F},
    {0x208, 2, 0x2C01}, {0x20A, 2, 0x0001}, {0x20C, 2, 0x8A03},
    {0x304, 4, 0x00FFFFFF},
    {0x314, 2, 0x6533}, {0x316, 2, 0x6533}, {0x318, 2, 0x4666}, {0x31A, 2, 0x4444},
    {0x31C, 2, 0x4444}, {0x31E, 2, 0x4444}, {0x320, 2, 0x0546},
    // Ports: DATA, pull-up and SEL.
    {0x401, 1, 0xFF}, {0x402, 1, 0xFF},                     // A
    {0x409, 1, 0xFF}, {0x40A, 1, 0xFF}, {0x40B, 1, 0xFF},   // B
    {0x412, 1, 0xFF}, {0x413, 1, 0xFF},                     // C
    {0x419, 1, 0xFF}, {0x41A, 1, 0xFF}, {0x41B, 1, 0xFF},   // D
    {0x421, 1, 0xFF}, {0x422, 1, 0xFF}, {0x423, 1, 0xFF},   // E
    {0x429, 1, 0xFF}, {0x42A, 1, 0xFF}, {0x42B, 1, 0x87},   // F
    {0x431, 1, 0x3F}, {0x432, 1, 0x3D}, {0x433, 1, 0x08},   // G
    {0x439, 1, 0xFF}, {0x43A, 1, 0xFF}, {0x43B, 1, 0xEF},   // J
    {0x441, 1, 0x0F}, {0x442, 1, 0xFF},                     // K
    {0x449, 1, 0x20}, {0x44A, 1, 0x3F}, {0x44B, 1, 0x3F},   // M
    {0x451, 1, 0x0F}, {0x452, 1, 0xFF}, {0x453, 1, 0xFF},   // N
    {0x459, 1, 0x0F}, {0x45A, 1, 0xFF}, {0x45B, 1, 0xFF},   // P
    {0x461, 1, 0x0F}, {0x462, 1, 0xFF}, {0x463, 1, 0xFF},   // R
    {0x500, 2, 0x0020}, {0x504, 1, 0xFE},
    {0x604, 2, 0xFFFF}, {0x614, 2, 0xFFFF},
    {0x80C, 1, 0x81},
    {0x902, 2, 0x0002}, {0x906, 2, 0xE800}, {0x90C, 2, 0x0201},
    {0x912, 2, 0x0002}, {0x916, 2, 0xE800}, {0x91C, 2, 0x0102},
    {0xB0A, 2, 0x0001}, {0xB0C, 2, 0x0080}, {0xB12, 2, 0x003F},
    {0xC00, 4, 0x01000300}, {0xC04, 4, 0x01000000},
};

// Where each ISR bit's level sits: a nibble of a level register (register offset, shift), or a
// fixed level (offset 0).
struct LevelSource {
    // Level register offset from kStart, or 0 for a fixed level.
    uint16_t offset;
    // Bit position of the 4-bit level inside that register, or the level itself when the offset is
    // 0.
    uint8_t shiftOrLevel;
};

// Indexed by ISR bit. Bit 0 reads (Reg16(0x316) >> 4) & 0xF, which the reset value 0x6533 makes 3.
// Bit 16 is fixed at level 1 and bit 23 at level 7.
constexpr LevelSource kLevelSources[32] = {
    {0x316, 4},  {0x320, 0},  {0x31A, 0},  {0x31A, 4},  {0x31A, 8},  {0x314, 0},  {0x31E, 0},
    {0x318, 0},  {0x31E, 4},  {0x31E, 8},  {0x31E, 12}, {0x31C, 0},  {0x314, 8},  {0x314, 4},
    {0x318, 4},  {0x318, 8},  {0, 1},      {0, 2},      {0, 3},      {0, 6},      {0x320, 4},
    {0x314, 12}, {0x318, 12}, {0, 7},      {0x316, 0},  {0x31C, 4},  {0x31C, 12}, {0x31C, 8},
    {0x31A, 12}, {0x316, 8},  {0x316, 12}, {0x320, 8},
};

}  // namespace

// This block starts out owning the ESRAM. After TakeESRAM moves ownership out, fESRAM still
// addresses the same object, because moving a unique_ptr does not relocate what it points to.
EmRegsSZ::EmRegsSZ()
    : EmRegsDragonball(kBlockStart, kBlockSize),
      fOwnedESRAM(std::make_unique<EmRegsESRAM>()),
      fESRAM(fOwnedESRAM.get()) {}

EmRegsSZ::~EmRegsSZ() = default;

// A second call returns an empty pointer, because the first call left fOwnedESRAM empty.
std::unique_ptr<EmRegsESRAM> EmRegsSZ::TakeESRAM() { return std::move(fOwnedESRAM); }

std::span<const EmRegsDragonball::ResetValue> EmRegsSZ::ResetImage() const { return kResetImage; }

// Resets the SZ's own state before the shared Initialize runs. The palette is marked dirty so that
// the first frame rebuilds it from the colour table.
void EmRegsSZ::Initialize() {
    fPaletteDirty = true;
    fSamplerPhase = 0;
    fPwmActive = false;
    EmRegsDragonball::Initialize();
}

void EmRegsSZ::Reset(bool hard) {
    EmRegsDragonball::Reset(hard);
    // A soft reset keeps the port edge latches, the sampler phase and the palette flag.
    if (!hard) return;
    fPortEdgeLatch.fill(0);
    fSamplerPhase = 0;
    fPaletteDirty = true;
}

void EmRegsSZ::BuildHandlerTable() {
    // Defaults go in first, then the plain store and read-only tables, then the registers that
    // have behaviour.
    InstallDefaultHandlers();
    for (WideSpan reg : kStoreRegisters) InstallStore(reg.offset, reg.width);
    for (WideSpan reg : kReadOnlyRegisters) InstallReadOnly(reg.offset, reg.width);
    // The status group at 0xFFFE0400 reads what the reset left there and ignores the guest.
    InstallReadOnly(M(0x400), 0x20);
    // More read-only registers in the status area: longs at M(0x424), M(0x428), M(0x430) and
    // M(0x438), and a word at M(0x43C).
    for (uint32_t offset : {0x424u, 0x428u, 0x430u, 0x438u}) InstallReadOnly(M(offset), 4);
    InstallReadOnly(M(0x43C), 2);
    // Five read-only groups, 0x30 apart. With m = 1 the group covers M(0x470) to M(0x48B) and adds
    // M(0x490), M(0x498) and M(0x49C). The fifth group, at M(0x500), gets only its 0x1C bytes.
    for (uint32_t m = 0; m < 5; ++m) {
        uint32_t group = 0x440 + 0x30 * m;
        InstallReadOnly(M(group), 0x1C);
        if (m < 4) {
            InstallReadOnly(M(group + 0x20), 4);
            InstallReadOnly(M(group + 0x28), 4);
            InstallReadOnly(M(group + 0x2C), 2);
        }
    }
    InstallModuleGroup();
    InstallSystemRegisters();
    InstallPortsAR();
    InstallUartsSZ();
    InstallLcdSZ();
}

void EmRegsSZ::InstallModuleGroup() {
    // Six register groups of three longs and four (the first two: six) words.
    for (uint32_t n = 0; n < 6; ++n) {
        // Groups run from M(0x40) to M(0x180). For n = 2 the group is M(0xC0): longs at 0xC0, 0xC4
        // and 0xC8, and words at 0xCC to 0xD2. Groups 0 and 1 run their words on to +0x16.
        uint32_t group = 0x40 + 0x40 * n;
        for (uint32_t offset : {0x0u, 0x4u, 0x8u}) InstallStore(M(group + offset), 4);
        uint32_t words = n < 2 ? 6 : 4;
        for (uint32_t w = 0; w < words; ++w) InstallStore(M(group + 0xC + 2 * w), 2);
    }
    // Reads go through ReadSamplerSample, which advances the sampler phase; writes only store.
    Install(M(kSamplerSample), 2, &EmRegsSZ::ReadSamplerSample, &EmRegs::WriteRegisterWords);
    // Control writes go on to WriteSamplerControl, which copies the enable bit and control bit 1
    // into the status word.
    Install(M(kSamplerControl), 4, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteSamplerControl);
}

void EmRegsSZ::InstallSystemRegisters() {
    InstallInterruptController();
    InstallTimersAndPwm();
    InstallStore(kPWMS, 1);  // the SZ's sample is the byte after it alone
    InstallRtc();
    Install(kPLLCR, 2, &EmRegs::ReadRegisterWords, &EmRegsSZ::WritePLL);
    // The ROM chip select and the DRAM control word share WriteChipSelect, which picks the bits
    // that matter by offset.
    Install(kRomChipSelect, 2, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteChipSelect);
    Install(kDramControl, 2, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteChipSelect);
    Install(kDramChipSelect, 2, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteDramChipSelect);
    // Base and control both go through WriteESRAMMapping, so a write to either one reapplies the
    // mapping from both registers.
    Install(kESRAMBase, 2, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteESRAMMapping);
    Install(kESRAMControl, 2, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteESRAMMapping);
    Install(kDramController, 4, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteDramController);
    Install(kSPIControl, 2, &EmRegs::ReadRegisterWords, &EmRegsSZ::WriteSPIControl);
}

// ---------------------------------------------------------------------------------------------
// Chip selects and memory answers

void EmRegsSZ::WriteChipSelect(emuptr address, int size, uint32_t value) {
    // Rounded down to even, so a byte write to the odd half still matches the word register's
    // offset.
    int32_t offset = int32_t(address - kStart) & ~1;
    // Passes the bits that the memory answers read. For the ROM chip select that is 0x000E, its
    // size field. For the DRAM control it is 0x4020, the bits 14 and 5 that DynamicRamSize uses.
    StoreAndRebuildOnChange(address, size, value, offset, offset == kRomChipSelect ? 0x000E : 0x4020);
}

void EmRegsSZ::WriteDramChipSelect(emuptr address, int size, uint32_t value) {
    // The mask 0x1800 covers the size shift in bits 12-11, which DynamicRamSize reads.
    StoreAndRebuildOnChange(address, size, value, kDramChipSelect, 0x1800);
    // Write protection follows bit 13 after every write, including writes that leave the masked
    // bits unchanged.
    gStorageWriteProtect = Reg16(kDramChipSelect) & 0x2000;
}

void EmRegsSZ::WriteDramController(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    // Any write asks for a bank rebuild, since RamBanksEnabled reads this register.
    SessionRequestBankRebuild();
}

void EmRegsSZ::WriteESRAMMapping(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    // The mapping is set from the stored registers before the rebuild is requested.
    ApplyESRAMMapping();
    SessionRequestBankRebuild();
}

void EmRegsSZ::ApplyESRAMMapping() {
    // Bit 0 of the control word enables the mapping. Base bits 15-2, shifted down, count units of
    // EmRegsESRAM::kBaseUnit.
    fESRAM->SetMapping(Reg16(kESRAMControl) & 1, emuptr(Reg16(kESRAMBase) >> 2) * EmRegsESRAM::kBaseUnit);
}

uint32_t EmRegsSZ::DynamicRamSize() {
    uint16_t control = Reg16(kDramControl);
    uint16_t select = Reg16(kDramChipSelect);
    uint32_t shift = (select >> 11) & 3;
    // With bit 14 clear the size is 32 KiB shifted by bits 12-11 of the chip select, so a shift of
    // 2 gives 0x20000.
    if (!(control & 0x4000)) return 0x8000u << shift;
    uint32_t size = 0x40000u << ((select >> 1) & 7);
    // Bit 5 of the control word adds 4 to the shift. Example: select 0x0006, shift 0, control
    // 0x4020 and no board flag give size 0x200000, k = 11 - 4 = 7 and a result of 0x4000. With the
    // board flag, k = 3 and the result is 0x40000. The subtracted term is at most 7, so k never
    // goes below 0.
    int32_t k = (fBoardDramFlag ? 7 : 11) - int32_t(((control >> 3) & 4) | shift);
    return size >> k;
}

bool EmRegsSZ::RomChipSelectEnabled() { return Reg16(kRomChipSelect) & 1; }

uint32_t EmRegsSZ::RomWindowSize() {
    uint16_t select = Reg16(kRomChipSelect);
    // When enabled, the window is 256 KiB shifted by bits 3-1, so 0x000B gives 0x800000. When
    // disabled, it is a fixed 32 MiB.
    return (select & 1) ? 0x40000u << ((select >> 1) & 7) : 0x2000000u;
}

uint32_t EmRegsSZ::RomBaseAddress() {
    // The base register holds address bits 31-16. The answer is 0xFFFFFFFF while the chip select
    // is off.
    return RomChipSelectEnabled() ? uint32_t(Reg16(kRomBase)) << 16 : 0xFFFFFFFFu;
}

// The top four bits of the word at kDramController must equal 8. The reset image loads 0x0100
// there, so the banks start out disabled.
bool EmRegsSZ::RamBanksEnabled() { return (Reg16(kDramController) >> 12) == 8; }

uint32_t EmRegsSZ::SystemClockHz() {
    uint16_t frequency1 = Reg16(kPllFrequency1);
    uint16_t frequency2 = Reg16(kPllFrequency2);
    // Each field is stored minus one. The +1 is added before masking, so a denominator field of
    // 0x3FF wraps d to 0, and a pre-divider field of 15 wraps p to 0.
    uint32_t d = (uint32_t(frequency2) + 1) & 0x3FF;
    uint32_t p = ((uint32_t(frequency2) >> 11) + 1) & 0xF;
    // A guest that makes the divisor 0 stops the clock rather than the program.
    if (p == 0 || d == 0) return 0;
    // Worked from the reset image: frequency1 0x3CE8 gives factor 7 and numerator 232, and
    // frequency2 0x0900 gives d = 257 and p = 2. So n = 2031 << 25 and f = n / 514 = 132585703.
    // The divider 0x8A03 has bit 10 clear and field 2, giving 132585703 / 8 = 16573212 Hz.
    uint64_t n = (uint64_t((frequency1 >> 11) & 0xF) * d + (frequency1 & 0x3FF)) << 25;
    uint32_t f = uint32_t(n / (uint64_t(p) * d));
    uint16_t divider = Reg16(kClockDivider);
    if (!(divider & 0x0400)) f /= 2u << ((divider >> 8) & 3);
    return f;
}

uint32_t EmRegsSZ::TimerClockHz() {
    uint16_t pllcr = Reg16(kPLLCR);
    // Bit 10 passes the clock straight through; otherwise bits 9-8 divide by 2, 4, 8 or 16. This
    // comes on top of the kClockDivider step inside SystemClockHz.
    uint32_t divider = (pllcr & 0x0400) ? 1 : 2u << ((pllcr >> 8) & 3);
    return SystemClockHz() / divider;
}

// ---------------------------------------------------------------------------------------------
// Interrupt levels

void EmRegsSZ::LevelTable(int32_t levels[32]) {
    for (int bit = 0; bit < 32; ++bit) {
        LevelSource source = kLevelSources[bit];
        // A nonzero offset gives the nibble at the stated shift; a zero offset gives the stored
        // level itself.
        levels[bit] = source.offset ? (Reg16(source.offset) >> source.shiftOrLevel) & 0xF : source.shiftOrLevel;
    }
}

int32_t EmRegsSZ::PendingInterruptLevel() {
    uint32_t isr = Reg32(kISR);
    // -1 means nothing is pending. A pending source at level 0 still returns 0.
    if (!isr) return -1;
    int32_t levels[32];
    LevelTable(levels);
    int32_t level = -1;
    for (int bit = 0; bit < 32; ++bit) {
        // The highest level among the set bits wins: bits 16 and 23 both set give 7, from their
        // fixed levels.
        if (isr & (1u << bit)) level = std::max(level, levels[bit]);
    }
    return level;
}

// ---------------------------------------------------------------------------------------------
// UARTs, SPI and the analog sampler

void EmRegsSZ::InstallUartsSZ() {
    // USTCNT to UMISC go through the UART models; the register after them and the FIFO marks
    // only hold values.
    for (int uart = 0; uart < 2; ++uart) {
        // Each UART sits 0x10 after the previous one. Every word from kUSTCNT to kUMISC goes
        // through ReadUart and WriteUart.
        for (int32_t reg = kUSTCNT; reg <= kUMISC; reg += 2) {
            Install(kUartBase + 0x10 * uart + reg, 2, &EmRegsSZ::ReadUart, &EmRegsSZ::WriteUart);
        }
    }
}

void EmRegsSZ::WriteSPIControl(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    // An exchange completes at once, in this write: the selected slave takes SPITXD and its
    // answer lands in SPIRXD. No interrupt follows.
    uint16_t control = Reg16(kSPIControl);
    // Both enable (bit 9) and exchange (bit 8) must be set after the write; otherwise the write
    // only stores.
    if ((control & 0x0300) != 0x0300) return;
    // Without a slave, SPIRXD keeps its previous value.
    if (EmSPISlave* slave = GetSPISlave()) SetReg16(kSPIRXD, slave->ExchangeWord(control, Reg16(kSPITXD)));
    // Clearing bit 8 shows the guest that the exchange has finished.
    SetReg16(kSPIControl, control & ~0x0100);
}

void EmRegsSZ::WriteSamplerControl(emuptr address, int size, uint32_t value) {
    WriteRegisterWords(address, size, value);
    uint32_t control = Reg32(M(kSamplerControl));
    uint16_t status = Reg16(M(kSamplerStatus + 2));
    // Status bits 7 and 0 copy control bits 0 and 1, and the other bits stay as they were. For
    // example, control 0x3 sets status bits 0x81.
    SetReg16(M(kSamplerStatus + 2), uint16_t((status & 0xFF7E) | (control & 1) << 7 | ((control >> 1) & 1)));
    // Disabling restarts the phase, so the first read after re-enabling is at phase 0.
    if (!(control & 1)) fSamplerPhase = 0;
}

uint32_t EmRegsSZ::ReadSamplerSample(emuptr address, int size) {
    uint32_t control = Reg32(M(kSamplerControl));
    // While the sampler is disabled, a read returns 0 and leaves the phase alone.
    if (!(control & 1)) return 0;
    // Control bits 15, 13 and 12 form a 3-bit mode: 0x2001 gives mode 2.
    uint32_t mode = ((control >> 15) & 1) * 4 + ((control >> 13) & 1) * 2 + ((control >> 12) & 1);
    uint8_t old = fSamplerPhase;
    // The phase counts reads modulo 12, a multiple of both 3 and 4, so the every-third and
    // every-fourth patterns below repeat evenly.
    fSamplerPhase = uint8_t((old + 1) % 12);
    // Modes 3 and 7 sample on every read, mode 2 at phases 0, 3, 6 and 9, and mode 6 at phases 0,
    // 4 and 8. Every other read, and every other mode, gives 0.
    bool sampled = mode == 3 || mode == 7 || (mode == 2 && old % 3 == 0) || (mode == 6 && old % 4 == 0);
    uint16_t sample = sampled ? ReadAnalogSample() : 0;
    // A long read also covers the word after the sample register.
    if (size == 4) return uint32_t(sample) << 16 | Reg16(M(kSamplerSample + 2));
    // A byte read gives the high byte at the even address and the low byte at the odd one.
    if (size == 1) return (address & 1) ? sample & 0xFF : sample >> 8;
    return sample;
}
