// The PXA270 keypad controller on the test bus.
#include <gtest/gtest.h>

#include "PxaTestSupport.h"
#include "soc/PxaKpc.h"

namespace {

// Registers sit 8 bytes apart, so index 9 is at offset 0x48.
constexpr uint32_t Reg(unsigned index) { return kPxaKpcBase + 8 * index; }
constexpr uint32_t kKpc = Reg(0), kKpdk = Reg(1), kKprec = Reg(2), kKpas = Reg(4), kKpasmkp0 = Reg(5),
                   kKpkdi = Reg(9);

// A variant-2 SoC with the keypad mapped and every line unmasked through ICMR at kPxaIcBase + 4.
struct KpcRig {
    PxaTestSoc soc{2};
    pxaKpcState kpc;
    KpcRig() {
        pxaKpcInit(&kpc, &soc.ic);
        memBusAddRegion(soc.bus, kPxaKpcBase, kPxaKpcSize, pxaKpcPrvMemAccessF, &kpc);
        soc.Write(kPxaIcBase + 4, 0xFFFFFFFF);
    }
};

TEST(PxaKpcTest, RegistersAndRefusals) {
    KpcRig rig;
    // KPKDI starts at 100.
    EXPECT_EQ(rig.soc.Read(kKpkdi), 100u);
    rig.soc.Write(kKpc, 0xFFFFFFFF & ~(1u << 31));
    EXPECT_EQ(rig.soc.Read(kKpc), 0x7FFFFFFFu & ~(1u << 10 | 1u << 5 | 1u << 22)) << "status bits and bit 10 not stored";
    // 0xC000C000 sets the two top bits of each halfword. The first read shows them, and that read
    // clears them.
    rig.soc.Write(kKprec, 0xC000C000 | 0x00050003);
    EXPECT_EQ(rig.soc.Read(kKprec), 0xC005C003u);
    EXPECT_EQ(rig.soc.Read(kKprec), 0x00050003u) << "overflow bits cleared by the read";
    uint32_t value;
    // Offsets between the 8-byte steps, and offsets past the last register, fail.
    EXPECT_FALSE(rig.soc.Read(kPxaKpcBase + 4, value));
    EXPECT_FALSE(rig.soc.Write(kPxaKpcBase + 0x50, 0));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(rig.soc.Read(kKpc, value, 2));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "pxaKpcPrvMemAccessF: Unexpected read of 2 bytes to 0x41500000\n");
}

TEST(PxaKpcTest, DirectKeysAndTheirInterrupt) {
    KpcRig rig;
    rig.soc.Write(kKpc, 3);  // direct keys and their interrupt
    // 0xFE yields KPDK bit 0. Bit 31 marks the change until the first read, and KPC bit 5 holds
    // the status that drives the line.
    pxaKpcSetDirect(&rig.kpc, 0xFE);
    EXPECT_TRUE(rig.soc.Line(kPxaLineKeypad));
    EXPECT_EQ(rig.soc.Read(kKpdk), 0x80000001u);
    EXPECT_EQ(rig.soc.Read(kKpdk), 0x00000001u);
    EXPECT_EQ(rig.soc.Read(kKpc), 3u | 1u << 5);
    EXPECT_FALSE(rig.soc.Line(kPxaLineKeypad)) << "reading KPC clears the status";
}

TEST(PxaKpcTest, MatrixScans) {
    KpcRig rig;
    // Bit 12 enables matrix scanning and bit 11 its interrupt. The value 2 at bit 23 and 3 at bit
    // 26 give 3 columns and 4 rows.
    constexpr uint32_t kMatrix = 1u << 12 | 1u << 11 | 2u << 23 | 3u << 26;  // 3 columns, 4 rows
    rig.soc.Write(kKpc, kMatrix);
    pxaKpcSetMatrixColumn(&rig.kpc, 1, 0x04);
    // With row 2 down in column 1, KPAS shows column 1 in bits 0 to 3, row 2 in bits 4 to 7 and 1
    // << 26 for the single key. KPASMKP0 holds column 1 in its upper halfword.
    EXPECT_EQ(rig.soc.Read(kKpas), 2u << 4 | 1u | 1u << 26);
    EXPECT_EQ(rig.soc.Read(kKpasmkp0), 0x00040000u);
    EXPECT_TRUE(rig.soc.Line(kPxaLineKeypad));
    rig.soc.Read(kKpc);
    pxaKpcSetMatrixColumn(&rig.kpc, 2, 0x31);  // row 5 is beyond the four scanned
    // With more than one key down, KPAS reads 0xFF in its low byte, and KPASMKP1 keeps only row 0
    // of 0x31.
    EXPECT_EQ(rig.soc.Read(kKpas), 0xFFu | 1u << 28);
    EXPECT_EQ(rig.soc.Read(Reg(6)), 0x1u);
    rig.soc.Read(kKpc);
    pxaKpcSetMatrixColumn(&rig.kpc, 1, 0);
    pxaKpcSetMatrixColumn(&rig.kpc, 2, 0);
    rig.soc.Read(kKpc);
    pxaKpcSetMatrixColumn(&rig.kpc, 0, 0x01);
    rig.soc.Write(kKpc, (kMatrix & ~(1u << 12)));  // matrix off: no hardware scans
    pxaKpcSetMatrixColumn(&rig.kpc, 0, 0x02);
    // No scan runs while the matrix is off, so KPAS still shows the single key at column 0, row 0.
    EXPECT_EQ(rig.soc.Read(kKpas), 1u << 26);
    EXPECT_NE(rig.soc.Read(kKpc) & (1u << 22), 0u) << "the last hardware scan's change";
    // Bit 31 requests a single scan, which picks up row 1 in column 0.
    rig.soc.Write(kKpc, (kMatrix & ~(1u << 12)) | 1u << 31);  // a scan on request
    EXPECT_EQ(rig.soc.Read(kKpas), 1u << 4 | 1u << 26);
    EXPECT_EQ(rig.soc.Read(kKpc) & (1u << 22), 0u) << "a requested scan raises nothing";
}

}  // namespace
