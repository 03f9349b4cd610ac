// The PXA board as a whole: construction and its refusals, the physical map of each variant, the
// coprocessors, the board wiring, the scheduler events and the savestate of the whole board.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <tuple>

#include "SavestateWords.h"
#include "pace/PaceHooks.h"
#include "soc/SdCard.h"
#include "soc/SocPXA.h"
#include "tests/frontend-vexo/CardHeader.h"

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr uint32_t kMiB = 1u << 20;
// What a build prints before the first block on a ROM without PACE.
const std::string kNoPace = "unable to locate PACE, will not be patched\n";

// A NOR image with the card header at 0, a branch over it at the reset vector and `code` at 0x100.
std::vector<uint8_t> PxaRom(std::vector<uint32_t> code = {0xEAFFFFFE}, const std::string& name = "PalmCard",
                            uint32_t hal = kHalTungstenE2, size_t size = 0x1000) {
    // RomImage builds the card header. The branch word 0xEA00003E jumps 8 + 0x3E × 4 = 0x100, and
    // the default code 0xEAFFFFFE branches to itself, so the CPU spins there.
    std::vector<uint8_t> rom = RomImage(size, {.name = name, .hal = hal});
    PutWord(rom, 0, 0xEA00003E);  // b 0x100
    for (size_t i = 0; i < code.size(); ++i) PutWord(rom, 0x100 + 4 * i, code[i]);
    return rom;
}

// Builds a board with no NAND image. Any construction message other than the PACE line fails the
// test, and ramSize 0 takes the default of 16 MiB.
struct PxaRig {
    std::vector<uint8_t> rom;
    std::unique_ptr<SocPXA> soc;
    explicit PxaRig(uint8_t variant = kPxa255, std::vector<uint32_t> code = {0xEAFFFFFE}, uint32_t kind = kPxaBoardE2,
                    uint32_t ramSize = 0)
        : rom(PxaRom(std::move(code))) {
        CaptureStderr();
        soc = SocPXA::Create(kind, ramSize, rom.data(), uint32_t(rom.size()), nullptr, 0, variant);
        EXPECT_EQ(GetCapturedStderr(), kNoPace);
    }
    uint32_t Read(uint32_t address, uint32_t size = 4) {
        uint32_t value = 0;
        EXPECT_TRUE(memBusAccess(soc->bus, address, size, false, &value)) << std::hex << address;
        return value;
    }
    void Write(uint32_t address, uint32_t value, uint32_t size = 4) {
        EXPECT_TRUE(memBusAccess(soc->bus, address, size, true, &value)) << std::hex << address;
    }
    // Eight GPIO banks are not assumed: pin 40, for example, is bank 1, bit 8.
    bool GpioLevel(unsigned pin) const { return (soc->gpio.banks[pin / 32].level >> (pin % 32)) & 1; }
    // Copies the buffer out, so later saves cannot change the vector returned here.
    std::vector<uint8_t> Save() {
        EXPECT_TRUE(soc->Save());
        const Savestate& state = soc->SavestateBuffer();
        return {state.GetBuffer(), state.GetBuffer() + state.GetBufferSize()};
    }
};

struct Construction {
    uint32_t kind;
    uint32_t ramSize;
    uint8_t variant;
    // line is the whole stderr output expected from Create.
    uint32_t builtRam;  // 0: refused
    std::string line;
};

// Only 16 and 32 MiB are built, and 0 becomes 16 MiB. A bad board kind or variant is refused with
// the RAM-size line naming the default 16,777,216. The memory image is the RAM plus 0x10000 bytes
// of buffers after it.
TEST(SocPxaTest, RamSizeBoardKindAndVariantAreChecked) {
    const Construction cases[] = {
        {kPxaBoardE2, 0, kPxa255, 16 * kMiB, kNoPace},
        {kPxaBoardE3, 16 * kMiB, kPxa255, 16 * kMiB, kNoPace},
        {kPxaBoardE2, 32 * kMiB, kPxa255, 32 * kMiB, kNoPace},
        {kPxaBoardE2, 24 * kMiB, kPxa255, 0, "unsupported RAM size 25165824\n"},
        {kPxaBoardE2, 8 * kMiB, kPxa255, 0, "unsupported RAM size 8388608\n"},
        {255, 0, kPxa255, 0, "unsupported RAM size 16777216\n"},
        {kPxaBoardE2, 0, 3, 0, "unsupported RAM size 16777216\n"},
    };
    std::vector<uint8_t> rom = PxaRom();
    for (const Construction& c : cases) {
        CaptureStderr();
        auto soc = SocPXA::Create(c.kind, c.ramSize, rom.data(), uint32_t(rom.size()), nullptr, 0, c.variant);
        EXPECT_EQ(GetCapturedStderr(), c.line) << c.ramSize;
        ASSERT_EQ(soc != nullptr, c.builtRam != 0) << c.ramSize;
        if (!soc) continue;
        EXPECT_EQ(soc->ramSize, c.builtRam);
        EXPECT_EQ(soc->memoryImage.size, uint64_t(c.builtRam) + 0x10000);
        EXPECT_EQ(soc->ram->size, c.builtRam);
    }
    // The PXA270 also carries its internal SRAM in the memory image.
    PxaRig pxa270(kPxa270);
    ASSERT_NE(pxa270.soc, nullptr);
    // 0x50000 = the 0x10000 of buffers plus the 0x40000 of internal SRAM mapped at 0x5C000000.
    EXPECT_EQ(pxa270.soc->memoryImage.size, 16 * kMiB + 0x50000ull);
}

TEST(SocPxaTest, ConstructionFailuresAreOneLineEach) {
    std::vector<uint8_t> rom = PxaRom();
    std::vector<uint8_t> shortNand(100, 0xFF);
    CaptureStderr();
    // A 100-byte NAND image falls short of the 34,603,008 bytes wanted, and the refusal adds the
    // NAND init line.
    auto soc = SocPXA::Create(kPxaBoardE2, 0, rom.data(), uint32_t(rom.size()), shortNand.data(), 100, kPxa255);
    EXPECT_EQ(GetCapturedStderr(), kNoPace + "Cannot use nand. got 100, wanted 34603008\nCannot init underlying NAND\n");
    EXPECT_EQ(soc, nullptr);

    // A ROM running into the NAND window.
    std::vector<uint8_t> longRom = PxaRom({0xEAFFFFFE}, "PalmCard", kHalTungstenE2, kNandBase + 4);
    CaptureStderr();
    soc = SocPXA::Create(kPxaBoardE2, 0, longRom.data(), uint32_t(longRom.size()), nullptr, 0, kPxa255);
    EXPECT_EQ(GetCapturedStderr(), "cannot add NAND to MEM\n");
    EXPECT_EQ(soc, nullptr);
}

// 16 MiB at 0xA0000000 reappears at 0xA1000000, so a byte written at offset 16 reads back at size
// + 16 and the reverse. From twice the size up, the bus refuses the access.
TEST(SocPxaTest, RamIsMirroredRightAboveItself) {
    for (uint32_t size : {16 * kMiB, 32 * kMiB}) {
        PxaRig rig(kPxa255, {0xEAFFFFFE}, kPxaBoardE2, size);
        ASSERT_NE(rig.soc, nullptr);
        rig.Write(kPxaRamBase + 16, 0x5A, 1);
        EXPECT_EQ(rig.Read(kPxaRamBase + size + 16, 1), 0x5Au) << size;
        rig.Write(kPxaRamBase + size + 0x20, 0x12345678);
        EXPECT_EQ(rig.Read(kPxaRamBase + 0x20), 0x12345678u) << size;
        // Nothing answers past the mirror.
        uint32_t value;
        EXPECT_FALSE(memBusAccess(rig.soc->bus, kPxaRamBase + 2 * size, 4, false, &value));
    }
}

// Masks over the variant numbers: bit 0 is the PXA255, bit 1 the PXA26x and bit 2 the PXA270,
// which matches extra[variant] indexing three entries below.
constexpr uint8_t kAll = 7, k25x = 3, k26x = 2, k270 = 4;

struct MapRow {
    uint32_t base;
    uint32_t size;  // 0: the RAM size
    uint8_t variants;  // bit n: variant n
    memAccessF access;  // null: a RAM region
};

// The last row is the RAM mirror, whose size is taken as the 16 MiB default. The 0x5C000000 row is
// the PXA270's internal SRAM.
const MapRow kMap[] = {
    {0x04000000, 8, kAll, directNandPrvMemAccessF},
    {0x40000000, 0x2000, kAll, pxaDmaPrvMemAccessF},
    {0x40100000, 0x10000, kAll, pxaUartPrvMemAccessF},
    {0x40200000, 0x10000, kAll, pxaUartPrvMemAccessF},
    {0x40301680, 36, kAll, pxaI2cPrvMemAccessF},
    {0x40400000, 0x10000, kAll, pxaI2sPrvMemAccessF},
    {0x40500000, 0x10000, kAll, pxaAC97PrvMemAccessF},
    {0x40600000, 0x1000, k25x, pxa255UdcPrvMemAccessF},
    {0x40600000, 0x1000, k270, pxa270UdcPrvMemAccessF},
    {0x40700000, 0x10000, kAll, pxaUartPrvMemAccessF},
    {0x40900000, 0x1000, kAll, pxaRtcPrvMemAccessF},
    {0x40A00000, 0x10000, kAll, pxaTimrPrvMemAccessF},
    {0x40B00000, 16, kAll, pxaPwmPrvMemAccessF},
    {0x40C00000, 16, kAll, pxaPwmPrvMemAccessF},
    {0x40B00010, 16, k270, pxaPwmPrvMemAccessF},
    {0x40C00010, 16, k270, pxaPwmPrvMemAccessF},
    {0x40D00000, 0x10000, kAll, pxaIcPrvMemAccessF},
    {0x40E00000, 0x1000, kAll, pxaGpioPrvMemAccessF},
    {0x40F00000, 0x180, kAll, pxaPwrClkPrvPowerMgrMemAccessF},
    {0x40F00180, 36, k270, pxaI2cPrvMemAccessF},
    {0x41000000, 0x10000, kAll, pxaSspPrvMemAccessF},
    {0x41100000, 0x1000, kAll, pxaMmcPrvMemAccessF},
    {0x41300000, 0x1000, kAll, pxaPwrClkPrvClockMgrMemAccessF},
    {0x41400000, 0x10000, k25x, pxaSspPrvMemAccessF},
    {0x41500000, 0x10000, k26x, pxaSspPrvMemAccessF},
    {0x41500000, 0x4C, k270, pxaKpcPrvMemAccessF},
    {0x41600000, 0x10000, k25x, pxaUartPrvMemAccessF},
    {0x41700000, 0x10000, k270, pxaSspPrvMemAccessF},
    {0x41900000, 0x10000, k270, pxaSspPrvMemAccessF},
    {0x44000000, 0x1000, kAll, pxaLcdPrvMemAccessF},
    {0x48000000, 0x4000, kAll, pxaMemCtrlrPrvClockMgrMemAccessF},
    {0x58000000, 12, k270, pxaImcPrvMemAccessF},
    {0x5C000000, 0x40000, k270, nullptr},
    {0xA0000000 + 16 * kMiB, 0, kAll, nullptr},
};

// Slots 0 and 1 are checked by position. All others are compared as a set of (start, end,
// handler): an empty slot has end 0, and a slot whose context is one of the bus RAMs is recorded
// with a null handler, as kMap does.
TEST(SocPxaTest, PhysicalMapOfEachVariant) {
    for (uint8_t variant : {kPxa255, kPxa26x, kPxa270}) {
        PxaRig rig(variant);
        ASSERT_NE(rig.soc, nullptr);
        const memBus& bus = *rig.soc->bus;
        // Slot 0 the RAM, slot 1 the ROM; every block in a slot of its own from 2 on.
        EXPECT_EQ(std::make_pair(bus.slots[0].start, bus.slots[0].end), std::make_pair(0xA0000000u, 0xA1000000u));
        EXPECT_EQ(std::make_pair(bus.slots[1].start, bus.slots[1].end), std::make_pair(0u, uint32_t(rig.rom.size())));
        std::set<std::tuple<uint32_t, uint32_t, memAccessF>> expected, built;
        for (const MapRow& row : kMap) {
            if (!(row.variants >> variant & 1)) continue;
            expected.insert({row.base, row.base + (row.size ? row.size : 16 * kMiB), row.access});
        }
        for (unsigned i = 2; i < memBus::kSlots; ++i) {
            const memRegion& slot = bus.slots[i];
            if (slot.end == 0) continue;
            const bool isRam = std::any_of(bus.rams.begin(), bus.rams.end(),
                                           [&](const auto& ram) { return slot.context == ram.get(); });
            built.insert({slot.start, slot.end, isRam ? nullptr : slot.access});
        }
        EXPECT_EQ(built, expected) << "variant " << int(variant);
    }
}

// Slots 0 and 1 hold the WMMX handlers on the PXA270, and the others have slot 0's accumulator
// handlers with the dsp state. Only the PXA270 hooks slot 6 to the interrupt controller, while
// slots 7 and 14 are the same on every variant.
TEST(SocPxaTest, CoprocessorsOfEachVariant) {
    for (uint8_t variant : {kPxa255, kPxa26x, kPxa270}) {
        PxaRig rig(variant);
        ASSERT_NE(rig.soc, nullptr);
        const ArmCoprocSlot* slots = rig.soc->cpu->coprocSlots;
        const bool pxa270 = variant == kPxa270;
        EXPECT_EQ(slots[0].mcrMrcF, pxa270 ? wmmxCp0Xfer : xscaleAccMia);
        EXPECT_EQ(slots[0].mcrrMrrcF, pxa270 ? wmmxTmcrrTmrrc : xscaleAccMarMra);
        EXPECT_EQ(slots[0].userData, pxa270 ? static_cast<void*>(&rig.soc->wmmx) : &rig.soc->dsp);
        EXPECT_EQ(slots[1].mcrMrcF, pxa270 ? wmmxCp1Xfer : nullptr);
        EXPECT_EQ(slots[6].mcrMrcF, pxa270 ? pxaIcPrvCoproc6Access : nullptr);
        EXPECT_EQ(slots[7].mcrMrcF, pxaCp7Access);
        EXPECT_EQ(slots[14].mcrMrcF, pxaPwrClkCp14Access);
        EXPECT_EQ(slots[14].userData, &rig.soc->pwrClk);
        EXPECT_EQ(rig.soc->cpu->cp15 != nullptr, true);
    }
}

TEST(SocPxaTest, TrapShortcutIsOffOnlyForTheE2sOwnCard) {
    const struct {
        const char* name;
        uint32_t hal;
        bool skip;
    } cases[] = {
        {"PalmCard", kHalTungstenE2, false},
        {"PalmCard", kHalTungstenE3, true},
        {"PalmCard2", kHalTungstenE2, true},
        {"Test card", kHalTungstenE2, true},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> rom = PxaRom({0xEAFFFFFE}, c.name, c.hal);
        // The global is set to the opposite of what is expected, so each case shows that Create
        // itself chose the value: off for "PalmCard" with the E2 HAL, on otherwise.
        m68kTrapSkipEnabled = !c.skip;
        CaptureStderr();
        auto soc = SocPXA::Create(kPxaBoardE2, 0, rom.data(), uint32_t(rom.size()), nullptr, 0, kPxa255);
        GetCapturedStderr();
        ASSERT_NE(soc, nullptr);
        EXPECT_EQ(m68kTrapSkipEnabled, c.skip) << c.name;
    }
}

TEST(SocPxaTest, SchedulerEventsAtTheirPeriods) {
    PxaRig rig;
    ASSERT_NE(rig.soc, nullptr);
    // Events 3 and 7 have period 0 and stay unarmed; every other event starts with count 1.
    const uint64_t periods[8] = {271, 1000000000, 86805, 0, 68027, 9765, 33333333, 0};
    for (unsigned event = 0; event < 8; ++event) {
        const socSchedulerEvent& e = rig.soc->scheduler.events[event];
        EXPECT_EQ(e.period, periods[event]) << event;
        EXPECT_EQ(e.count, periods[event] ? 1u : 0u) << event;
    }
}

TEST(SocPxaTest, RunsFromTheResetVectorWithTheTimerAtItsRate) {
    PxaRig rig(kPxa255, {
                            0xE3A004A0,  // mov r0, #0xA0000000
                            0xE3A0105A,  // mov r1, #0x5A
                            0xE5801000,  // str r1, [r0]
                            0xEAFFFFFE,  // b .
                        });
    ASSERT_NE(rig.soc, nullptr);
    EXPECT_EQ(rig.soc->cpu->gpr[15], 0u);
    // 1 ms at 100 MIPS: the OS timer counts 3.6864 MHz in periods of 271 ns.
    rig.soc->Run(100000, 100000000);
    EXPECT_EQ(rig.Read(kPxaRamBase), 0x5Au);
    EXPECT_EQ(rig.soc->GetTime() / 1000, 1000u);
    EXPECT_EQ(rig.Read(kPxaTimerBase + 0x10), 1000000u / 271);
}

TEST(SocPxaTest, BoardWiring) {
    PxaRig rig;
    ASSERT_NE(rig.soc, nullptr);
    SocPXA& soc = *rig.soc;
    EXPECT_EQ(soc.GetDeviceKind(), 0u);
    EXPECT_EQ(soc.GetDisplayType(), 5u);
    EXPECT_EQ(std::make_pair(soc.width, soc.height), std::make_pair(uint16_t(320), uint16_t(320)));
    // The board's input levels, the card-detect line without a card and the NAND's busy line.
    for (unsigned pin : {1u, 4u, 40u, 52u, 10u}) EXPECT_TRUE(rig.GpioLevel(pin)) << pin;
    EXPECT_FALSE(rig.GpioLevel(12));
    EXPECT_FALSE(rig.GpioLevel(kNandReadyPin));
    EXPECT_TRUE(std::all_of(soc.nand.image.get(), soc.nand.image.get() + kNandImageSize,
                            [](uint8_t byte) { return byte == 0xFF; }));
    EXPECT_EQ(soc.codec.inputs[6], 0x6C9);

    const unsigned pins[] = {0, 11, 13, 7, 5, 22, 21, 19, 20, 14, 2};
    for (uint32_t key = kKeyApp1; key <= kKeyPower; ++key) {
        soc.PressKey(key, 100);
        EXPECT_FALSE(rig.GpioLevel(pins[key])) << key;
        soc.DeviceKey(key, false);
        EXPECT_TRUE(rig.GpioLevel(pins[key])) << key;
    }

    // The pen-down line shows once the codec's register 0x56 no longer forces it low.
    soc.DeviceTouch(true, 0, 0);
    EXPECT_EQ(std::make_pair(soc.codec.inputs[1], soc.codec.inputs[2]), std::make_pair(uint16_t(280), uint16_t(210)));
    EXPECT_FALSE(rig.GpioLevel(kWm9712lPenPin));
    wm9712lRegWrite(&soc.codec, 0x56, 0);
    EXPECT_TRUE(rig.GpioLevel(kWm9712lPenPin));
    soc.DeviceTouch(false, -1, -1);
    EXPECT_FALSE(rig.GpioLevel(kWm9712lPenPin));

    // The card image is process-wide, so it is cleared at the end to keep other tests from seeing
    // it. Insertion pulls card-detect low and attaches the card; removal undoes both.
    sdCardImageSet(4, std::unique_ptr<uint8_t[]>(new uint8_t[4 * kSdSectorSize]()), "card");
    soc.InsertCard();
    EXPECT_FALSE(rig.GpioLevel(kPxaMmcCardDetectPin));
    EXPECT_EQ(soc.mmc.card, &soc.sdCard);
    EXPECT_EQ(soc.sdCard.sectors, 4u);
    soc.RemoveCard();
    EXPECT_TRUE(rig.GpioLevel(kPxaMmcCardDetectPin));
    EXPECT_EQ(soc.mmc.card, nullptr);
    sdCardImageSet(0, nullptr, nullptr);

    PxaRig e3(kPxa255, {0xEAFFFFFE}, kPxaBoardE3);
    ASSERT_NE(e3.soc, nullptr);
    EXPECT_EQ(e3.soc->GetDisplayType(), 6u);
    EXPECT_EQ(std::make_pair(e3.soc->width, e3.soc->height), std::make_pair(uint16_t(320), uint16_t(480)));
}

TEST(SocPxaTest, ServiceKickArmsTheServiceEvent) {
    PxaRig rig;
    ASSERT_NE(rig.soc, nullptr);
    SocPXA& soc = *rig.soc;
    // Each reason starts with the service event disarmed and no stop flags, so it is seen alone.
    // Reasons 0, 2, 3 and 4 arm the event with count 1 and stop the slice, while 1 and 5 leave
    // both alone.
    for (unsigned reason = 0; reason < 6; ++reason) {
        socSchedulerArm(&soc.scheduler, kEventService, 0);
        soc.cpu->stopFlags = 0;
        socKickDeviceEvent(&soc, reason);
        const bool kicks = reason == 0 || (reason >= 2 && reason <= 4);
        EXPECT_EQ(soc.scheduler.events[kEventService].count, kicks ? 1u : 0u) << reason;
        EXPECT_EQ(soc.cpu->stopFlags, kicks ? uint32_t(kStopSlice) : 0u) << reason;
    }
}

TEST(SocPxaTest, AudioEventFollowsBackpressureOnlyWhilePlaying) {
    PxaRig rig;
    ASSERT_NE(rig.soc, nullptr);
    SocPXA& soc = *rig.soc;
    const socSchedulerEvent& audio = soc.scheduler.events[kEventAudio];
    // While audio is off, backpressure does not disarm the 68,027 ns tick. Turning audio on
    // switches the tick to 22,573 ns, and backpressure 1 then disarms it until it drops back to 0.
    soc.audioBackpressure = 1;
    soc.UpdateAudioBackpressure();
    EXPECT_EQ(audio.count, 1u);  // audio off: the tick keeps running the digitiser
    soc.SetAudioEnabled(true);
    EXPECT_EQ(audio.period, 22573u);
    EXPECT_EQ(audio.count, 0u);
    soc.audioBackpressure = 0;
    soc.UpdateAudioBackpressure();
    EXPECT_EQ(audio.count, 1u);
    soc.SetAudioEnabled(false);
    EXPECT_EQ(audio.period, 68027u);
    EXPECT_EQ(audio.count, 1u);
}

TEST(SocPxaTest, IdleWaitsForTheNextTimerMatch) {
    PxaRig rig;
    ASSERT_NE(rig.soc, nullptr);
    SocPXA& soc = *rig.soc;
    // From a counter at 0, match register 1 at 500 is 500 timer ticks away. Idle arms the timer
    // event with that count and ends the slice.
    rig.Write(kPxaTimerBase + 0x04, 500);  // OSMR1
    rig.Write(kPxaTimerBase + 0x1C, 2);    // OIER: match 1
    ASSERT_TRUE(soc.EnterIdle());
    EXPECT_EQ(soc.scheduler.events[kEventTimer].count, 500u);
    EXPECT_TRUE(soc.cpu->stopFlags & kStopSlice);
}

TEST(SocPxaTest, ResetClearsPaletteAndPageBufferAndKeepsTheCard) {
    PxaRig rig;
    ASSERT_NE(rig.soc, nullptr);
    SocPXA& soc = *rig.soc;
    std::vector<uint8_t> before = rig.Save();
    uint8_t* subBuffers = soc.memoryImage.data + soc.ramSize;
    // Fills the 64 KiB of buffers after RAM. Reset zeroes the NAND page buffer at its start and
    // 512 bytes at 0x8000, returns the clock to 0 and keeps the inserted card.
    std::fill(subBuffers, subBuffers + 0x10000, 0xA5);
    sdCardImageSet(4, std::unique_ptr<uint8_t[]>(new uint8_t[4 * kSdSectorSize]()), "card");
    soc.cardInserted = 1;
    soc.InsertCard();
    soc.Run(200000, 100000000);
    soc.Reset();
    EXPECT_TRUE(std::all_of(subBuffers, subBuffers + kNandPageSize, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(subBuffers + 0x8000, subBuffers + 0x8000 + 512, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(soc.GetTime(), 0u);
    EXPECT_EQ(soc.mmc.card, &soc.sdCard);
    EXPECT_FALSE(rig.GpioLevel(kPxaMmcCardDetectPin));
    sdCardImageSet(0, nullptr, nullptr);
    // Once the card and its flag are undone, the whole savestate must equal the one taken before
    // the run.
    soc.RemoveCard();
    soc.cardInserted = 0;
    EXPECT_EQ(FirstDifference(rig.Save(), before), "");
}

// The device chunks of each variant (the processor's and the SoC's own come first in every one).
TEST(SocPxaTest, ChunkSetOfEachVariant) {
    const std::vector<uint32_t> common = {0x10070, 0x30, 0x32, 0x33, 0x40, 0x41, 0x50, 0xA0, 0x90, 0xB0, 0xC0,
                                          0x70,    0xD0, 0xE0, 0xF0, 0xF1, 0x60, 0x100, 0x110, 0x80, 0x140,
                                          0x10060, 0x150};
    const std::vector<uint32_t> extra[3] = {{0x31, 0x120, 0x130}, {0x31, 0x42, 0x120, 0x130}, {0x42, 0xC1, 0xF2, 0xF3}};
    for (uint8_t variant : {kPxa255, kPxa26x, kPxa270}) {
        PxaRig rig(variant);
        ASSERT_NE(rig.soc, nullptr);
        std::set<uint32_t> ids, expected(common.begin(), common.end());
        expected.insert(extra[variant].begin(), extra[variant].end());
        // Inserting each id into a set catches duplicates. The result must be the common ids plus
        // the extras of that variant.
        for (const socChunkSpec& spec : rig.soc->DeviceChunks()) EXPECT_TRUE(ids.insert(spec.id).second) << spec.id;
        EXPECT_EQ(ids, expected) << int(variant);
    }
}

// A second save must equal the first, so saving changes no state. Loading the first must reproduce
// it exactly, and running on from there must reach the same state as the earlier run.
TEST(SocPxaTest, SaveLoadSaveIsIdenticalOnEveryVariant) {
    for (uint8_t variant : {kPxa255, kPxa26x, kPxa270}) {
        PxaRig rig(variant, {0xE3A004A0, 0xE3A0105A, 0xE5801000, 0xEAFFFFFE});
        ASSERT_NE(rig.soc, nullptr);
        rig.soc->Run(500000, 100000000);
        std::vector<uint8_t> first = rig.Save();
        EXPECT_EQ(rig.Save(), first);
        rig.soc->Run(500000, 100000000);
        std::vector<uint8_t> ranOn = rig.Save();
        ASSERT_TRUE(rig.soc->Load(first.size(), first.data()));
        EXPECT_EQ(FirstDifference(rig.Save(), first), "") << int(variant);
        // Running on from the restore goes exactly where running on went.
        rig.soc->Run(500000, 100000000);
        EXPECT_EQ(FirstDifference(rig.Save(), ranOn), "") << int(variant);
    }
}

TEST(SocPxaTest, NewerRtcChunkIsRefusedAndChangesNothing) {
    PxaRig rig;
    ASSERT_NE(rig.soc, nullptr);
    rig.soc->Run(300000, 100000000);
    std::vector<uint8_t> saved = rig.Save();
    std::vector<uint8_t> damaged = saved;
    *ChunkWord(damaged, kChunkPxaRtc, 0) = 2;
    CaptureStderr();
    EXPECT_FALSE(rig.soc->Load(damaged.size(), damaged.data()));
    EXPECT_NE(GetCapturedStderr().find("failed to restore pxa rtc: unsupported savestate version 2\n"),
              std::string::npos);
    EXPECT_EQ(FirstDifference(rig.Save(), saved), "");
}

TEST(SocPxaTest, OptionalChunksMayBeMissing) {
    PxaRig rig;
    ASSERT_NE(rig.soc, nullptr);
    std::vector<uint8_t> saved = rig.Save();
    // Removing any of these chunks still loads. The "not in map" line for the id (printed with
    // four hex digits, e.g. 0x0120) must be followed directly by the missing-savestate line.
    for (auto [id, name] : {std::pair<uint32_t, std::string>{kChunkBcm2035, "bcm2035"},
                            {0x120, "pxa255 dsp"},
                            {kChunkPxa255Udc, "pxa255 udc"}}) {
        std::vector<uint8_t> trimmed = WithoutChunk(saved, id);
        CaptureStderr();
        EXPECT_TRUE(rig.soc->Load(trimmed.size(), trimmed.data())) << name;
        char notInMap[40];
        std::snprintf(notInMap, sizeof notInMap, "chunk type 0x%04x not in map\n", id);
        EXPECT_NE(GetCapturedStderr().find(notInMap + ("can't restore " + name + ": missing savestate\n")),
                  std::string::npos)
            << name;
    }
    // A required one may not.
    std::vector<uint8_t> trimmed = WithoutChunk(saved, kChunkPxaGpio);
    CaptureStderr();
    EXPECT_FALSE(rig.soc->Load(trimmed.size(), trimmed.data()));
    EXPECT_NE(GetCapturedStderr().find("failed to restore pxa gpio: missing savestate\n"), std::string::npos);
}

TEST(SocPxaTest, DspAccumulatorTravelsInItsChunk) {
    PxaRig rig;
    ASSERT_NE(rig.soc, nullptr);
    // dsp takes low then high. In chunk 0x120 they follow the version word as words 1 and 2.
    rig.soc->dsp = {0x89ABCDEF, 0x45};
    std::vector<uint8_t> saved = rig.Save();
    EXPECT_EQ(*ChunkWord(saved, 0x120, 1), 0x89ABCDEFu);
    EXPECT_EQ(*ChunkWord(saved, 0x120, 2), 0x45u);
    rig.soc->dsp = {};
    ASSERT_TRUE(rig.soc->Load(saved.size(), saved.data()));
    EXPECT_EQ(rig.soc->dsp.low, 0x89ABCDEFu);
    EXPECT_EQ(rig.soc->dsp.high, 0x45u);
}

}  // namespace
