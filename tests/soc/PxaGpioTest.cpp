// The PXA GPIO unit and the hard keys on the test bus.
#include <gtest/gtest.h>

#include "PxaTestSupport.h"
#include "soc/PxaGpio.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Banks 0 to 2 of GPLR, GPDR, GPSR, GPCR, GRER, GFER and GEDR sit at 4-byte steps from each bank-0
// address, and bank 3 sits 0x100 above bank 0, so kGplr3 and kGpdr3 are bank 0 plus 0x100. GAFR
// words follow one another from kGafr0L, each covering 16 pins, so kGafr3U (index 7) covers pins
// 112 to 127.
constexpr uint32_t kGplr0 = kPxaGpioBase + 0x00, kGpdr0 = kPxaGpioBase + 0x0C, kGpsr0 = kPxaGpioBase + 0x18,
                   kGpcr0 = kPxaGpioBase + 0x24, kGrer0 = kPxaGpioBase + 0x30, kGfer0 = kPxaGpioBase + 0x3C,
                   kGedr0 = kPxaGpioBase + 0x48, kGafr0L = kPxaGpioBase + 0x54, kGplr3 = kPxaGpioBase + 0x100,
                   kGpdr3 = kPxaGpioBase + 0x10C, kGafr3U = kPxaGpioBase + 0x70;

// Builds one SoC of the given variant with the GPIO unit wired to its interrupt controller and the
// hard-key layer on top. pxaGpioInit must run before hardKeysInit, which is handed a pointer to
// the unit. The register window is added to the bus last, so bus accesses reach this unit.
struct GpioRig {
    PxaTestSoc soc;
    pxaGpioState gpio;
    hardKeysState keys;
    explicit GpioRig(uint8_t variant = 0) : soc(variant) {
        pxaGpioInit(&gpio, &soc.ic, variant);
        hardKeysInit(&keys, &gpio);
        memBusAddRegion(soc.bus, kPxaGpioBase, kPxaGpioSize, pxaGpioPrvMemAccessF, &gpio);
    }
    // Reads the pin's bank of GPLR and takes its bit. Pin 40 reads kGplr0 + 4 and takes bit 8; pin
    // 100 reads kGplr0 + 0x100 and takes bit 4.
    bool Level(unsigned pin) { return (soc.Read(kGplr0 + (pin < 96 ? 4 * (pin / 32) : 0x100)) >> (pin % 32)) & 1; }
};

// Records every hook call as (pin, old level, new level) in call order, so comparing the whole
// vector also checks the order and that no extra calls were made.
struct HookLog {
    std::vector<std::tuple<unsigned, bool, bool>> calls;
    static void Hook(void* context, unsigned pin, bool oldLevel, bool newLevel) {
        static_cast<HookLog*>(context)->calls.emplace_back(pin, oldLevel, newLevel);
    }
};

TEST(PxaGpioTest, EdgesAndTheirLines) {
    struct Case {
        unsigned pin;
        unsigned line;
    };
    for (Case c : {Case{0, kPxaLineGpio0}, Case{1, kPxaLineGpio1}, Case{2, kPxaLineGpioX}, Case{40, kPxaLineGpioX},
                   Case{100, kPxaLineGpioX}}) {
        SCOPED_TRACE(c.pin);
        GpioRig rig(2);
        // Pin 40 gives bank 1, bit 1 << 8 and offset 4. Pin 100 gives bank 3 and offset 0x100,
        // because the bank-3 registers sit apart from banks 0 to 2.
        uint32_t bank = c.pin / 32, bit = 1u << (c.pin % 32);
        uint32_t bankOffset = bank < 3 ? 4 * bank : 0x100;
        // Only the rising edge is enabled at first, so the later fall must not raise the line.
        rig.soc.Write(kGrer0 + bankOffset, bit);
        pxaGpioSetInput(&rig.gpio, c.pin, true);
        EXPECT_EQ(rig.soc.Read(kGedr0 + bankOffset), bit);
        EXPECT_TRUE(rig.soc.Line(c.line));
        // Writing 1 to a GEDR bit clears it, and the interrupt line drops with it.
        rig.soc.Write(kGedr0 + bankOffset, bit);
        EXPECT_EQ(rig.soc.Read(kGedr0 + bankOffset), 0u);
        EXPECT_FALSE(rig.soc.Line(c.line));
        pxaGpioSetInput(&rig.gpio, c.pin, false);  // no falling edge enabled
        EXPECT_FALSE(rig.soc.Line(c.line));
        // With both edges enabled, the rise and the following fall each set the GEDR bit, so the
        // line is up after the pair even though the level ends low.
        rig.soc.Write(kGfer0 + bankOffset, bit);
        pxaGpioSetInput(&rig.gpio, c.pin, true);
        pxaGpioSetInput(&rig.gpio, c.pin, false);
        EXPECT_TRUE(rig.soc.Line(c.line));
    }
}

TEST(PxaGpioTest, OutputsInputsAndHooks) {
    GpioRig rig;
    HookLog log;
    pxaGpioSetPinHook(&rig.gpio, 5, HookLog::Hook, &log);
    pxaGpioSetPinHook(&rig.gpio, 6, HookLog::Hook, &log);
    pxaGpioSetInput(&rig.gpio, 5, true);
    pxaGpioSetInput(&rig.gpio, 6, true);
    // A set latch on an input pin changes only the latch.
    rig.soc.Write(kGpcr0, 0x60);
    EXPECT_EQ(rig.soc.Read(kGplr0) & 0x60, 0x60u);
    // As outputs both drop to the latch; the hooks see the higher pin first.
    rig.soc.Write(kGrer0, 0x60);
    // Making both pins outputs drives them to their cleared latches, 1 to 0. This produces the
    // hook calls {6,1,0} and then {5,1,0}.
    rig.soc.Write(kGpdr0, 0x60);
    EXPECT_EQ(rig.soc.Read(kGplr0) & 0x60, 0u);
    rig.soc.Write(kGpsr0, 0x20);
    EXPECT_EQ(rig.soc.Read(kGplr0) & 0x60, 0x20u);
    // Back to input: the external level shows at once and the edge is caught.
    rig.soc.Write(kGpdr0, 0x00);
    EXPECT_EQ(rig.soc.Read(kGplr0) & 0x60, 0x60u);
    EXPECT_EQ(rig.soc.Read(kGedr0), 0x60u);
    using Call = std::tuple<unsigned, bool, bool>;
    EXPECT_EQ(log.calls, (std::vector<Call>{{5, 0, 1}, {6, 0, 1}, {6, 1, 0}, {5, 1, 0}, {5, 0, 1}, {6, 0, 1}}));
    // GPSR and GPCR read back as zero; writing them only changes the latches.
    EXPECT_EQ(rig.soc.Read(kGpsr0), 0u);
    EXPECT_EQ(rig.soc.Read(kGpcr0), 0u);
}

TEST(PxaGpioTest, ByteReadsAndOddOffsets) {
    GpioRig rig;
    pxaGpioSetInput(&rig.gpio, 9, true);
    pxaGpioSetInput(&rig.gpio, 17, true);
    uint32_t value;
    // Pins 9 and 17 make GPLR0 read 0x00020200. The byte at offset 1 is therefore 0x02, and the
    // halfword at offset 2 is 0x0002.
    ASSERT_TRUE(rig.soc.Read(kGplr0 + 1, value, 1));
    EXPECT_EQ(value, 0x02u);
    ASSERT_TRUE(rig.soc.Read(kGplr0 + 2, value, 2));
    EXPECT_EQ(value, 0x02u);
    rig.soc.Write(kGafr3U, 0xA5A5A5A5);
    EXPECT_EQ(rig.soc.Read(kGafr3U), 0xA5A5A5A5u);
    // This offset accepts a write without failing, but nothing is stored there.
    EXPECT_TRUE(rig.soc.Write(kPxaGpioBase + 0x74, 0xFFFFFFFF));
    EXPECT_EQ(rig.soc.Read(kPxaGpioBase + 0x74), 0u);
    EXPECT_EQ(rig.soc.Read(kPxaGpioBase + 0x14C), 0u);
    // Bank 3 answers on the PXA255 too.
    rig.soc.Write(kGpdr3, 0x3);
    EXPECT_EQ(rig.soc.Read(kGpdr3), 0x3u);
    CaptureStderr();
    // A 2-byte write is refused and reported on stderr.
    EXPECT_FALSE(rig.soc.Write(kGpdr0, 1, 2));
    EXPECT_EQ(GetCapturedStderr(), "pxaGpioPrvMemAccessF: Unexpected write of 2 bytes to 0x00000003\n");
}

// Pins past a variant's last GPIO report kPxaPinNone: 84 is the last pin on variant 0, 89 on
// variant 1 and 120 on variant 2. On variant 1, pins above 85 treat GAFR value 1 as GPIO and any
// other value as that alternate function.
TEST(PxaGpioTest, PinFunctionPerVariant) {
    struct Case {
        uint8_t variant;
        unsigned pin;
        uint32_t gafrBits;
        bool output;
        bool latch;
        uint8_t expected;
    };
    const Case cases[] = {
        {0, 3, 0, false, false, kPxaPinInput},
        {0, 3, 0, true, false, kPxaPinOutputLow},
        {0, 3, 0, true, true, kPxaPinOutputHigh},
        {0, 3, 2, true, true, kPxaPinAlternate + 2},
        {0, 84, 0, false, false, kPxaPinInput},
        {0, 85, 0, false, false, kPxaPinNone},
        {1, 85, 1, false, false, kPxaPinAlternate + 1},  // up to 85 the GPIO function is 0
        {1, 86, 1, false, false, kPxaPinInput},          // above 85 it is 1
        {1, 86, 0, false, false, kPxaPinAlternate},
        {1, 89, 3, false, false, kPxaPinAlternate + 3},
        {1, 90, 1, false, false, kPxaPinNone},
        {2, 120, 0, true, true, kPxaPinOutputHigh},
        {2, 121, 0, false, false, kPxaPinNone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << int(c.variant) << " pin " << c.pin);
        GpioRig rig(c.variant);
        // GAFR word pin / 16 holds the pin's two function bits at 2 * (pin % 16). For example, pin
        // 89 uses the word at kGafr0L + 20, bits 18 and 19.
        rig.soc.Write(kGafr0L + 4 * (c.pin / 16), c.gafrBits << (2 * (c.pin % 16)));
        uint32_t bankOffset = c.pin / 32 < 3 ? 4 * (c.pin / 32) : 0x100;
        uint32_t bit = 1u << (c.pin % 32);
        if (c.output) rig.soc.Write(kGpdr0 + bankOffset, bit);
        if (c.latch) rig.soc.Write(kGpsr0 + bankOffset, bit);
        EXPECT_EQ(pxaGpioPinFunction(&rig.gpio, c.pin), c.expected);
    }
}

TEST(PxaGpioTest, BoardLevelsAndDirectKeys) {
    GpioRig rig;
    ASSERT_TRUE(pxaBoardKeysInstall(&rig.keys));
    // After the install, these board pins read high and pin 12 reads low.
    for (unsigned pin : {1u, 4u, 40u, 52u, 10u, 2u, 5u, 7u, 11u, 13u, 14u, 19u, 20u, 21u, 22u}) {
        EXPECT_TRUE(rig.Level(pin)) << pin;
    }
    EXPECT_FALSE(rig.Level(12));
    struct Case {
        uint32_t key;
        unsigned pin;
    };
    // Each key pulls its pin low while held and lets it return high when released.
    for (Case c : {Case{kKeyApp1, 11}, Case{kKeyApp2, 13}, Case{kKeyApp3, 7}, Case{kKeyApp4, 5}, Case{kKeyUp, 22},
                   Case{kKeyDown, 21}, Case{kKeyLeft, 19}, Case{kKeyRight, 20}, Case{kKeySelect, 14},
                   Case{kKeyPower, 2}}) {
        SCOPED_TRACE(c.key);
        hardKeysSet(&rig.keys, c.key, true);
        EXPECT_FALSE(rig.Level(c.pin));
        hardKeysSet(&rig.keys, c.key, false);
        EXPECT_TRUE(rig.Level(c.pin));
    }
    uint32_t before = rig.soc.Read(kGplr0);
    // A key code that was never registered leaves GPLR0 unchanged.
    hardKeysSet(&rig.keys, 42, true);  // not registered
    EXPECT_EQ(rig.soc.Read(kGplr0), before);
}

TEST(PxaGpioTest, KeySlotsRunOut) {
    GpioRig rig;
    // Leaves only three direct slots free, so the board install fails and names on stderr the key
    // it could not add.
    for (unsigned i = 0; i < kHardKeysDirect - 3; ++i) ASSERT_TRUE(hardKeysAddDirect(&rig.keys, 100 + i, -1, false));
    CaptureStderr();
    EXPECT_FALSE(pxaBoardKeysInstall(&rig.keys));
    EXPECT_EQ(GetCapturedStderr(), "Cannot init hardkey4 (Memos)\n");
}

TEST(PxaGpioTest, KeyMatrix) {
    GpioRig rig;
    hardKeysState& keys = rig.keys;
    keys.rowPins[0] = 30;  // an input row
    keys.colPins[0] = 31;  // two output columns
    keys.colPins[1] = 33;
    keys.matrix[0][0].key = 50;
    keys.matrix[0][1].key = 51;
    // Pin 31 becomes an output with its latch clear. Pin 33 (bank 1, bit 1) becomes an output and
    // its latch is then set.
    rig.soc.Write(kGpdr0, 1u << 31);
    rig.soc.Write(kGpdr0 + 4, 1u << 1);
    rig.soc.Write(kGpsr0 + 4, 1u << 1);  // column 1 drives high, column 0 low
    hardKeysResolve(&keys);
    EXPECT_TRUE(rig.Level(30));  // nothing pressed: the row floats high
    // Key 51 joins row 0 to the high column 1, so the row stays high. Adding key 50 also joins it
    // to the low column 0, and the row goes low.
    hardKeysSet(&keys, 51, true);
    EXPECT_TRUE(rig.Level(30));
    hardKeysSet(&keys, 50, true);
    EXPECT_FALSE(rig.Level(30));
    CaptureStderr();
    // Resolving with both keys down reports the conflict and keeps the row low.
    hardKeysResolve(&keys);
    EXPECT_EQ(GetCapturedStderr(), "row 0 (30) being pulled in different directions\n");
    EXPECT_FALSE(rig.Level(30));
    // A direction change resolves again through the unit's hook: column 0 turned input no
    // longer drives.
    CaptureStderr();
    // Turning pin 31 back into an input leaves only column 1 driving, so the row rises and no
    // conflict is printed.
    rig.soc.Write(kGpdr0, 0);
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_TRUE(rig.Level(30));
}

TEST(PxaGpioTest, ChunkAndKeysAfterRestore) {
    GpioRig rig, fresh;
    ASSERT_TRUE(pxaBoardKeysInstall(&rig.keys));
    ASSERT_TRUE(pxaBoardKeysInstall(&fresh.keys));
    rig.soc.Write(kGrer0, 0xFFFFFFFF);
    rig.soc.Write(kGafr0L + 8, 0x12345678);
    // Offset 0x118 is bank 3's GPSR, so pin 100 becomes an output driven high. The loaded copy
    // must show this as 0x10 in GPLR3.
    rig.soc.Write(kGpdr3, 0x10);
    rig.soc.Write(kPxaGpioBase + 0x118, 0x10);
    hardKeysSet(&rig.keys, kKeyApp1, true);  // saved while held
    ExpectChunkRoundTrip(rig.gpio, fresh.gpio, kChunkPxaGpio, 0, kChunkPxaGpioWords, pxaGpioSave, pxaGpioLoad);
    // The loaded unit keeps pin 11 low from the saved levels, although the fresh rig's key state
    // never saw the press. hardKeysReleaseAll still raises the pin.
    EXPECT_FALSE(fresh.Level(11));
    hardKeysReleaseAll(&fresh.keys);
    EXPECT_TRUE(fresh.Level(11));
    EXPECT_EQ(fresh.soc.Read(kGplr3), 0x10u);
}

}  // namespace
