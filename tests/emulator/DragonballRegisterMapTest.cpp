// Every register of the EZ and VZ maps: its reset value, whether it stores, drops or acts on a
// write, and that every byte between registers answers as no register at all.
#include <gtest/gtest.h>

#include <set>
#include <span>

#include "DragonballTestBoard.h"
#include "emulator/hardware/ScreenFrame.h"

namespace {

// Holds a table for each chip of every register's offset, width, reset value and write behaviour.
// CheckMap compares a fresh board with its table: stored reset values, guest reads, whether a
// write sticks or is dropped, and that each byte outside the table reads 0xFF, keeps its store and
// is not a valid address. CheckResets writes patterns, then checks that a soft reset keeps them
// and a hard reset restores each reset value. Read and Write go through the guest accessors;
// Stored reads the backing store. Further tests cover the block's address shape, how reads of
// different widths combine bytes, and a VZ variant that leaves screen questions to an external
// handler.
enum Kind {
    S,  // stores what is written
    R,  // read-only: writes are dropped
    X,  // a write acts (tested with its unit); reads the store
    P,  // port data: reads are composed from the pins
};

// offset is from the start of the block, width is 1, 2 or 4 bytes, and reset is the value held in
// the store after a hard reset.
struct Row {
    uint16_t offset;
    uint8_t width;
    uint32_t reset;
    Kind kind;
    const char* name;
};

// The MC68EZ328 map.
constexpr Row kEZ[] = {
    {0x000, 1, 0x1C, S, "SCR"},
    {0x004, 1, 0x45, R, "IDR chip"},
    {0x005, 1, 0x05, R, "IDR mask"},
    {0x006, 2, 0, R, "IDR software"},
    {0x100, 2, 0, S, "CSGBA"}, {0x102, 2, 0, S, "CSGBB"}, {0x104, 2, 0, S, "CSGBC"}, {0x106, 2, 0, S, "CSGBD"},
    {0x110, 2, 0x00E0, X, "CSA"},
    {0x112, 2, 0, S, "CSB"}, {0x114, 2, 0, S, "CSC"},
    {0x116, 2, 0, X, "CSD"},
    {0x118, 2, 0x0060, S, "EMUCS"},
    {0x200, 2, 0x2430, X, "PLLCR"},
    {0x202, 2, 0x0123, X, "PLLFSR"},
    {0x204, 2, 0, S, "reserved"},
    {0x207, 1, 0x1F, S, "PCTRL"},
    {0x300, 1, 0, S, "IVR"},
    {0x302, 2, 0, S, "ICR"},
    {0x304, 2, 0x00FF, X, "IMR high"},
    {0x306, 2, 0xFFFF, X, "IMR low"},
    {0x30C, 2, 0, X, "ISR high"},
    {0x30E, 2, 0, R, "ISR low"},
    {0x310, 2, 0, R, "IPR high"}, {0x312, 2, 0, R, "IPR low"},
    {0x400, 1, 0, S, "PADIR"}, {0x401, 1, 0, P, "PADATA"}, {0x402, 1, 0xFF, S, "PAPUEN"},
    {0x408, 1, 0, S, "PBDIR"}, {0x409, 1, 0, P, "PBDATA"}, {0x40A, 1, 0xFF, S, "PBPUEN"}, {0x40B, 1, 0xFF, S, "PBSEL"},
    {0x410, 1, 0, S, "PCDIR"}, {0x411, 1, 0, P, "PCDATA"}, {0x412, 1, 0xFF, S, "PCPDEN"}, {0x413, 1, 0xFF, S, "PCSEL"},
    {0x418, 1, 0, S, "PDDIR"}, {0x419, 1, 0, P, "PDDATA"}, {0x41A, 1, 0xFF, S, "PDPUEN"}, {0x41B, 1, 0xF0, S, "PDSEL"},
    {0x41C, 1, 0, S, "PDPOL"}, {0x41D, 1, 0, X, "PDIRQEN"}, {0x41E, 1, 0, S, "PDKBEN"}, {0x41F, 1, 0, S, "PDIQEG"},
    {0x420, 1, 0, S, "PEDIR"}, {0x421, 1, 0, P, "PEDATA"}, {0x422, 1, 0xFF, S, "PEPUEN"}, {0x423, 1, 0xFF, S, "PESEL"},
    {0x428, 1, 0, S, "PFDIR"}, {0x429, 1, 0, P, "PFDATA"}, {0x42A, 1, 0xFF, S, "PFPUEN"}, {0x42B, 1, 0, S, "PFSEL"},
    {0x430, 1, 0, S, "PGDIR"}, {0x431, 1, 0, P, "PGDATA"}, {0x432, 1, 0x3D, S, "PGPUEN"}, {0x433, 1, 0x08, S, "PGSEL"},
    {0x500, 2, 0x0020, X, "PWMC"},
    {0x502, 1, 0, S, "PWMS high"},
    {0x503, 1, 0, X, "PWMS low"},
    {0x504, 1, 0xFE, X, "PWMP"},
    {0x505, 1, 0, R, "PWMCNT"},
    {0x600, 2, 0, X, "TCTL"}, {0x602, 2, 0, X, "TPRER"},
    {0x604, 2, 0xFFFF, S, "TCMP"}, {0x606, 2, 0, S, "TCR"},
    {0x608, 2, 0, R, "TCN"},
    {0x60A, 2, 0, X, "TSTAT"},
    {0x800, 2, 0, S, "SPIMDATA"}, {0x802, 2, 0, X, "SPIMCONT"},
    {0x900, 2, 0, X, "USTCNT"}, {0x902, 2, 0x003F, X, "UBAUD"}, {0x904, 2, 0, X, "URX"},
    {0x906, 2, 0, X, "UTX"}, {0x908, 2, 0, X, "UMISC"}, {0x90A, 2, 0, X, "NIPR"},
    {0xA00, 4, 0, X, "LSSA"}, {0xA05, 1, 0xFF, X, "LVPW"},
    {0xA08, 2, 0x03FF, X, "LXMAX"}, {0xA0A, 2, 0x01FF, X, "LYMAX"},
    {0xA18, 2, 0, S, "LCXP"}, {0xA1A, 2, 0, S, "LCYP"}, {0xA1C, 2, 0x0101, S, "LCWCH"},
    {0xA1F, 1, 0x7F, S, "LBLKC"}, {0xA20, 1, 0, X, "LPICF"},
    {0xA21, 1, 0, S, "LPOLCF"}, {0xA23, 1, 0, S, "LACDRC"}, {0xA25, 1, 0, S, "LPXCD"},
    {0xA27, 1, 0x40, S, "LCKCON"}, {0xA29, 1, 0xFF, S, "LRRA"}, {0xA31, 1, 0xB9, S, "LFRCM"},
    {0xA2D, 1, 0, X, "LPOSR"}, {0xA33, 1, 0x84, X, "LGPMR"}, {0xA36, 2, 0, S, "PWMR"},
    {0xB00, 4, 0, X, "RTCTIME"}, {0xB04, 4, 0, S, "RTCALRM"}, {0xB0A, 2, 0x0001, S, "WATCHDOG"},
    {0xB0C, 2, 0, X, "RTCCTL"}, {0xB0E, 2, 0, X, "RTCISR"}, {0xB10, 2, 0, X, "RTCIENR"},
    {0xB12, 2, 0, S, "STPWCH"}, {0xB1A, 2, 0, S, "DAYR"}, {0xB1C, 2, 0, S, "DAYALARM"},
    {0xC00, 2, 0, S, "DRAMMC"}, {0xC02, 2, 0, S, "DRAMC"},
    {0xD00, 4, 0, S, "ICEMACR"}, {0xD04, 4, 0, S, "ICEMAMR"},
    {0xD08, 2, 0, S, "ICEMCCR"}, {0xD0A, 2, 0, S, "ICEMCMR"}, {0xD0C, 2, 0, S, "ICEMCR"}, {0xD0E, 2, 0, S, "ICEMSR"},
};

// The MC68VZ328 map.
constexpr Row kVZ[] = {
    {0x000, 1, 0x1C, S, "SCR"}, {0x003, 1, 0, S, "PCR"},
    {0x004, 1, 0x56, R, "IDR chip"}, {0x005, 1, 0x01, R, "IDR mask"}, {0x006, 2, 0, R, "IDR software"},
    {0x008, 2, 0x1FFF, S, "IODCR"},
    {0x100, 2, 0, S, "CSGBA"}, {0x102, 2, 0, S, "CSGBB"}, {0x104, 2, 0, S, "CSGBC"}, {0x106, 2, 0, S, "CSGBD"},
    {0x108, 2, 0, S, "CSUGBA"},
    {0x10A, 2, 0, X, "CSCTRL1"}, {0x10C, 2, 0, S, "CSCTRL2"}, {0x150, 2, 0, S, "CSCTRL3"},
    {0x110, 2, 0x00B0, X, "CSA"}, {0x112, 2, 0, S, "CSB"}, {0x114, 2, 0, S, "CSC"},
    {0x116, 2, 0x0200, X, "CSD"}, {0x118, 2, 0x0060, S, "EMUCS"},
    {0x200, 2, 0x24B3, X, "PLLCR"}, {0x202, 2, 0x0123, X, "PLLFSR"}, {0x207, 1, 0x1F, S, "PCTLR"},
    {0x300, 1, 0, S, "IVR"}, {0x302, 2, 0, S, "ICR"},
    {0x304, 2, 0x00FF, X, "IMR high"}, {0x306, 2, 0xFFFF, X, "IMR low"},
    {0x30C, 2, 0, X, "ISR high"}, {0x30E, 2, 0, R, "ISR low"},
    {0x310, 2, 0, R, "IPR high"}, {0x312, 2, 0, R, "IPR low"},
    {0x314, 2, 0x6533, S, "ILCR"},
    {0x400, 1, 0, S, "PADIR"}, {0x401, 1, 0, P, "PADATA"}, {0x402, 1, 0xFF, S, "PAPUEN"},
    {0x408, 1, 0, S, "PBDIR"}, {0x409, 1, 0, P, "PBDATA"}, {0x40A, 1, 0xFF, S, "PBPUEN"}, {0x40B, 1, 0xFF, S, "PBSEL"},
    {0x410, 1, 0, S, "PCDIR"}, {0x411, 1, 0, P, "PCDATA"}, {0x412, 1, 0xFF, S, "PCPDEN"}, {0x413, 1, 0xFF, S, "PCSEL"},
    {0x418, 1, 0, S, "PDDIR"}, {0x419, 1, 0, P, "PDDATA"}, {0x41A, 1, 0xFF, S, "PDPUEN"}, {0x41B, 1, 0xFF, S, "PDSEL"},
    {0x41C, 1, 0, S, "PDPOL"}, {0x41D, 1, 0, X, "PDIRQEN"}, {0x41E, 1, 0, S, "PDKBEN"}, {0x41F, 1, 0, S, "PDIQEG"},
    {0x420, 1, 0, S, "PEDIR"}, {0x421, 1, 0, P, "PEDATA"}, {0x422, 1, 0xFF, S, "PEPUEN"}, {0x423, 1, 0xFF, S, "PESEL"},
    {0x428, 1, 0, S, "PFDIR"}, {0x429, 1, 0, P, "PFDATA"}, {0x42A, 1, 0xFF, S, "PFPUEN"}, {0x42B, 1, 0x8F, S, "PFSEL"},
    {0x430, 1, 0, S, "PGDIR"}, {0x431, 1, 0, P, "PGDATA"}, {0x432, 1, 0x3D, S, "PGPUEN"}, {0x433, 1, 0x08, S, "PGSEL"},
    {0x438, 1, 0, S, "PJDIR"}, {0x439, 1, 0, P, "PJDATA"}, {0x43A, 1, 0xFF, S, "PJPUEN"}, {0x43B, 1, 0xEF, S, "PJSEL"},
    {0x440, 1, 0, S, "PKDIR"}, {0x441, 1, 0, P, "PKDATA"}, {0x442, 1, 0xFF, S, "PKPUEN"}, {0x443, 1, 0xFF, S, "PKSEL"},
    {0x448, 1, 0, S, "PMDIR"}, {0x449, 1, 0, P, "PMDATA"}, {0x44A, 1, 0x3F, S, "PMPUEN"}, {0x44B, 1, 0x3F, S, "PMSEL"},
    {0x500, 2, 0x0020, X, "PWMC1"}, {0x502, 1, 0, S, "PWMS1 high"}, {0x503, 1, 0, X, "PWMS1 low"},
    {0x504, 1, 0xFE, X, "PWMP1"}, {0x505, 1, 0, R, "PWMCNT1"},
    {0x510, 2, 0, S, "PWMC2"}, {0x512, 2, 0, S, "PWMP2"}, {0x514, 2, 0, S, "PWMW2"}, {0x516, 2, 0, R, "PWMCNT2"},
    {0x600, 2, 0, X, "TCTL1"}, {0x602, 2, 0, X, "TPRER1"}, {0x604, 2, 0xFFFF, X, "TCMP1"}, {0x606, 2, 0, X, "TCR1"},
    {0x608, 2, 0, R, "TCN1"}, {0x60A, 2, 0, X, "TSTAT1"},
    {0x610, 2, 0, X, "TCTL2"}, {0x612, 2, 0, X, "TPRER2"}, {0x614, 2, 0xFFFF, X, "TCMP2"}, {0x616, 2, 0, X, "TCR2"},
    {0x618, 2, 0, R, "TCN2"}, {0x61A, 2, 0, X, "TSTAT2"},
    {0x700, 2, 0, X, "SPIRXD"}, {0x702, 2, 0, X, "SPITXD"}, {0x704, 2, 0, X, "SPICONT1"},
    {0x706, 2, 0, X, "SPIINTCS"}, {0x708, 2, 0, X, "SPITEST"}, {0x70A, 2, 0, S, "SPISPC"},
    {0x800, 2, 0, S, "SPIDATA2"}, {0x802, 2, 0, X, "SPICONT2"},
    {0x900, 2, 0, X, "USTCNT1"}, {0x902, 2, 0x003F, X, "UBAUD1"}, {0x904, 2, 0, X, "URX1"},
    {0x906, 2, 0, X, "UTX1"}, {0x908, 2, 0, X, "UMISC1"}, {0x90A, 2, 0, X, "NIPR1"},
    {0x910, 2, 0, X, "USTCNT2"}, {0x912, 2, 0x003F, X, "UBAUD2"}, {0x914, 2, 0, X, "URX2"},
    {0x916, 2, 0, X, "UTX2"}, {0x918, 2, 0, X, "UMISC2"}, {0x91A, 2, 0, X, "NIPR2"}, {0x91C, 2, 0, X, "HMARK"},
    {0xA00, 4, 0, X, "LSSA"}, {0xA05, 1, 0xFF, X, "LVPW"}, {0xA08, 2, 0x03F0, X, "LXMAX"}, {0xA0A, 2, 0x01FF, X, "LYMAX"},
    {0xA18, 2, 0, S, "LCXP"}, {0xA1A, 2, 0, S, "LCYP"}, {0xA1C, 2, 0x0101, S, "LCWCH"},
    {0xA1F, 1, 0x7F, S, "LBLKC"}, {0xA20, 1, 0, X, "LPICF"}, {0xA21, 1, 0, S, "LPOLCF"},
    {0xA23, 1, 0, S, "LACDRC"}, {0xA25, 1, 0, S, "LPXCD"}, {0xA27, 1, 0, S, "LCKCON"},
    {0xA28, 2, 0x00FF, S, "LRRA"}, {0xA2D, 1, 0, X, "LPOSR"}, {0xA31, 1, 0, S, "LFRCM"},
    {0xA33, 1, 0x84, X, "LGPMR"}, {0xA36, 2, 0, S, "PWMR"}, {0xA38, 1, 0, S, "RMCR"}, {0xA39, 1, 0x62, S, "DMACR"},
    {0xB00, 4, 0, X, "RTCTIME"}, {0xB04, 4, 0, S, "RTCALRM"}, {0xB0A, 2, 0x0001, S, "WATCHDOG"},
    {0xB0C, 2, 0x0080, X, "RTCCTL"}, {0xB0E, 2, 0, X, "RTCISR"}, {0xB10, 2, 0, X, "RTCIENR"},
    {0xB12, 2, 0x003F, S, "STPWCH"}, {0xB1A, 2, 0, S, "DAYR"}, {0xB1C, 2, 0, S, "DAYALARM"},
    {0xC00, 2, 0, S, "DRAMMC"}, {0xC02, 2, 0x003C, S, "DRAMC"}, {0xC04, 2, 0, X, "SDCTRL"}, {0xC06, 2, 0, S, "SDPWDN"},
    {0xD00, 4, 0, S, "ICEMACR"}, {0xD04, 4, 0, S, "ICEMAMR"},
    {0xD08, 2, 0, S, "ICEMCCR"}, {0xD0A, 2, 0, S, "ICEMCMR"}, {0xD0C, 2, 0, S, "ICEMCR"}, {0xD0E, 2, 0, S, "ICEMSR"},
};

// Reads through the guest accessors. Any width other than 1 or 2 is read as a long.
uint32_t Read(EmRegs& block, uint16_t offset, int width) {
    switch (width) {
        case 1: return block.ReadByte(kRegs + offset);
        case 2: return block.ReadWord(kRegs + offset);
        default: return block.ReadLong(kRegs + offset);
    }
}

void Write(EmRegs& block, uint16_t offset, int width, uint32_t value) {
    switch (width) {
        case 1: block.WriteByte(kRegs + offset, value); break;
        case 2: block.WriteWord(kRegs + offset, value); break;
        default: block.WriteLong(kRegs + offset, value); break;
    }
}

// Reads the backing store directly, without port composition. Because of that, reset values can be
// checked for P and X rows too.
uint32_t Stored(const EmRegsDragonball& block, uint16_t offset, int width) {
    switch (width) {
        case 1: return block.Reg8(offset);
        case 2: return block.Reg16(offset);
        default: return block.Reg32(offset);
    }
}

// Mixes in the offset so that neighbouring registers get different values, then masks to the
// width. For example, width 1 at offset 0 gives 0xC3. Width 4 skips the mask, since 1u << 32 is
// undefined.
uint32_t Pattern(int width, uint16_t offset) {
    uint32_t value = 0xA55A3CC3u ^ (uint32_t(offset) * 0x9E3779B1u);
    return width == 4 ? value : value & ((1u << (8 * width)) - 1);
}

template <class Board>
void CheckMap(std::span<const Row> map) {
    Board board;
    // Collects every byte that a row spans, so the loop over the gaps below can skip them.
    std::set<uint16_t> covered;
    for (const Row& row : map) {
        SCOPED_TRACE(row.name);
        for (int i = 0; i < row.width; ++i) covered.insert(uint16_t(row.offset + i));

        // Every kind must hold its reset value in the store.
        EXPECT_EQ(Stored(board, row.offset, row.width), row.reset);
        if (row.kind == S || row.kind == R) {
            // Guest reads are checked only for S and R rows; P rows are composed from the pins.
            EXPECT_EQ(Read(board, row.offset, row.width), row.reset);
        }

        // S rows must read back the pattern and R rows must keep their reset value. X and P rows
        // are not written here.
        if (row.kind == S) {
            uint32_t value = Pattern(row.width, row.offset);
            Write(board, row.offset, row.width, value);
            EXPECT_EQ(Read(board, row.offset, row.width), value);
        } else if (row.kind == R) {
            Write(board, row.offset, row.width, Pattern(row.width, row.offset));
            EXPECT_EQ(Read(board, row.offset, row.width), row.reset);
        }
    }

    // Every byte without a register reads as all ones and ignores writes.
    for (uint32_t offset = 0; offset < EmRegsDragonball::kSize; ++offset) {
        if (covered.count(uint16_t(offset))) continue;
        SCOPED_TRACE(testing::Message() << "offset 0x" << std::hex << offset);
        EXPECT_EQ(uint8_t(board.ReadByte(kRegs + offset)), 0xFFu);  // cut to the access size by the CPU
        uint8_t before = board.Reg8(uint16_t(offset));
        board.WriteByte(kRegs + offset, 0x5A);
        EXPECT_EQ(board.Reg8(uint16_t(offset)), before);
        // Gap bytes are also reported as invalid addresses for single-byte access.
        EXPECT_FALSE(board.ValidAddress(kRegs + offset, 1));
    }
}

// Soft resets keep every register; hard resets bring back the reset image.
template <class Board>
void CheckResets(std::span<const Row> map) {
    Board board;
    for (const Row& row : map) {
        // Only rows that store writes get a pattern, so the soft-reset check below has something
        // to keep.
        if (row.kind == S) Write(board, row.offset, row.width, Pattern(row.width, row.offset));
    }
    board.Reset(false);
    for (const Row& row : map) {
        SCOPED_TRACE(row.name);
        if (row.kind == S) {
            EXPECT_EQ(Read(board, row.offset, row.width), Pattern(row.width, row.offset));
        }
    }
    // After a hard reset, every row, whatever its kind, must be back at its reset value in the
    // store.
    board.Reset(true);
    for (const Row& row : map) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(Stored(board, row.offset, row.width), row.reset);
    }
}

TEST(EmRegsEZ, RegisterMap) { CheckMap<EZBoard>(kEZ); }
TEST(EmRegsVZ, RegisterMap) { CheckMap<VZBoard>(kVZ); }
TEST(EmRegsEZ, SoftAndHardReset) { CheckResets<EZBoard>(kEZ); }
TEST(EmRegsVZ, SoftAndHardReset) { CheckResets<VZBoard>(kVZ); }

TEST(EmRegsEZ, BlockShape) {
    EZBoard board;
    EXPECT_EQ(board.StartAddress(), 0xFFFFF000u);
    // 3344 is 0xD10: the last register, ICEMSR at 0xD0E, plus its two bytes.
    EXPECT_EQ(board.GetAddressRange(), 3344u);
    // Word access at an odd address is refused.
    EXPECT_FALSE(board.AllowsOddAddress(0xFFFFF001, 2));
    // Host addresses run in step with guest offsets.
    EXPECT_EQ(board.HostAddress(0xFFFFF010), board.HostAddress(0xFFFFF000) + 0x10);
}

TEST(EmRegsEZ, AccessWidthsFollowTheStoreLayout) {
    EZBoard board;
    // SCR in the high byte, the unmapped byte 0x001 from the store.
    EXPECT_EQ(board.ReadWord(0xFFFFF000), 0x1C00u);
    EXPECT_EQ(board.ReadByte(0xFFFFF000), 0x1Cu);
    EXPECT_EQ(uint8_t(board.ReadByte(0xFFFFF002)), 0xFFu);
    // A long read joins IMR high (0x00FF) and IMR low (0xFFFF).
    EXPECT_EQ(board.ReadLong(0xFFFFF304), 0x00FFFFFFu);
    EXPECT_EQ(board.ReadWord(0xFFFFF304), 0x00FFu);
    EXPECT_EQ(board.ReadWord(0xFFFFF306), 0xFFFFu);

    // SetReg32 writes straight into the store, so IPR holds pending bits without any unit raising
    // them.
    board.SetReg32(EmRegsDragonball::kIPR, 0x00010002);
    board.WriteByte(0xFFFFF30E, 0xFF);  // ISR low: read-only
    // Neither the pending bits nor the dropped byte write show up in ISR.
    EXPECT_EQ(board.ReadLong(0xFFFFF30C), 0u);
}

TEST(EmRegsEZ, SoftResetKeepsMaskAndState) {
    EZBoard board;
    // The write sets both IMR words at once.
    board.WriteLong(0xFFFFF304, 0x00123456);
    board.InjectButton(0, false);
    board.Reset(false);
    EXPECT_EQ(board.ReadLong(0xFFFFF304), 0x00123456u);
    // Button 0's bit, 0x0008, survives a soft reset.
    EXPECT_EQ(board.PressedButtons(), 0x0008u);
    board.Reset(true);
    EXPECT_EQ(board.ReadLong(0xFFFFF304), 0x00FFFFFFu);
    EXPECT_EQ(board.PressedButtons(), 0u);
    // A hard reset also clears the port D edge latch and sets the reset-release counter back to 0.
    EXPECT_EQ(board.PortDEdgeLatch(), 0u);
    EXPECT_EQ(board.ResetReleaseCountdown(), 0);
}

TEST(EmRegsVZ, ResetValuesNamedInTheDatasheet) {
    VZBoard board;
    EXPECT_EQ(board.ReadWord(0xFFFFF314), 0x6533u);  // ILCR
    EXPECT_EQ(board.ReadLong(0xFFFFF304), 0x00FFFFFFu);
    EXPECT_EQ(board.ReadWord(0xFFFFFA08), 0x03F0u);  // LXMAX
    EXPECT_EQ(board.ReadWord(0xFFFFFB0C), 0x0080u);  // RTCCTL
}

// A VZ whose display is an external controller's: that controller, older in the chain, answers.
TEST(EmRegsVZNoScreen, ScreenQuestionsGoToTheExternalController) {
    // Answers both screen questions itself and counts the fills, so the test can see that the
    // board passes them on.
    struct Controller : EmHALHandler {
        uint16_t LcdGrayLevels() override { return 0x1234; }
        bool FillScreenFrame(ScreenFrame&, bool full) override {
            ++fFills;
            return full;
        }
        int fFills = 0;
    };
    Controller controller;
    DragonballTestBoard<EmRegsVZNoScreen> board;
    // The board is the root handler, as this assertion checks; the answers below come from the
    // controller behind it.
    ASSERT_EQ(EmHAL::GetRootHandler(), static_cast<EmHALHandler*>(&board));
    EXPECT_EQ(EmHAL::LcdGrayLevels(), 0x1234u);
    ScreenFrame frame;
    EXPECT_TRUE(EmHAL::FillScreenFrame(frame, true));
    // The fill reaches the controller exactly once and returns its result, here the full flag of
    // true.
    EXPECT_EQ(controller.fFills, 1);
}

}  // namespace
