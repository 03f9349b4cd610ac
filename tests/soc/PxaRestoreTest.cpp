// Damaged savestates of the PXA board running the PXA test ROM: every damage either is refused
// with its line (the board exactly as before) or restores into a device whose interrupts run at
// the undamaged rate, with the interrupt controller and the core agreeing on their levels.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "SavestateWords.h"
#include "soc/SocPXA.h"
#include "vexo/CpuSavestate.h"

#ifndef PXA_TEST_ROM
#error PXA_TEST_ROM must name the PXA test ROM
#endif

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

constexpr uint64_t kRate = 100000000;  // instructions per emulated second
constexpr uint32_t kMailbox = 0xA0000000, kTicks = 0x04, kWakeups = 0x40, kMagic = 0x00;
constexpr uint32_t kRunning = 0x50584154;
constexpr uint32_t kKeep = 0xFFFFFFFF;  // a case that sets no bits of its own

struct Rig {
    std::vector<uint8_t> rom, state, memory;
    std::unique_ptr<SocPXA> soc;
    Rig() {
        std::ifstream file(PXA_TEST_ROM, std::ios::binary);
        rom.assign(std::istreambuf_iterator<char>(file), {});
        CaptureStderr();
        soc = SocPXA::Create(kPxaBoardE2, 0, rom.data(), uint32_t(rom.size()), nullptr, 0, kPxa255);
        if (soc) soc->Run(kRate / 5, kRate);  // the ROM's set-up
        GetCapturedStderr();
        if (!soc) return;
        state = Save();
        memory.assign(soc->memoryImage.data, soc->memoryImage.data + soc->memoryImage.size);
    }
    uint32_t Mailbox(uint32_t offset) const {
        uint32_t value = 0;
        memBusAccess(soc->bus, kMailbox + offset, 4, false, &value);
        return value;
    }
    std::vector<uint8_t> Save() {
        EXPECT_TRUE(soc->Save());
        const Savestate& saved = soc->SavestateBuffer();
        return {saved.GetBuffer(), saved.GetBuffer() + saved.GetBufferSize()};
    }
    // Back to the moment the state was taken, memory and all.
    void Rewind() {
        ASSERT_TRUE(soc->Load(state.size(), state.data()));
        std::memcpy(soc->memoryImage.data, memory.data(), memory.size());
    }
    // Timer interrupts and wake-ups over the next emulated second.
    std::pair<uint32_t, uint32_t> RunOneSecond() {
        uint32_t ticks = Mailbox(kTicks), wakeups = Mailbox(kWakeups);
        soc->Run(kRate, kRate);
        return {Mailbox(kTicks) - ticks, Mailbox(kWakeups) - wakeups};
    }
};

struct Damage {
    const char* what;
    uint32_t chunk, word;
    uint32_t set, clear;  // the word becomes (word & ~clear) | set; kKeep in `set` flips it whole
    const char* refusal;  // the line of a refused image; null: it restores
};

bool WithinFactorTwo(uint32_t value, uint32_t reference) {
    return uint64_t(value) * 2 >= reference && value <= uint64_t(reference) * 2;
}

TEST(PxaRestoreTest, DamagedChunksAreRefusedOrRunAtTheUndamagedRate) {
    Rig rig;
    ASSERT_NE(rig.soc, nullptr);
    ASSERT_EQ(rig.Mailbox(kMagic), kRunning);
    auto [ticks, wakeups] = rig.RunOneSecond();
    ASSERT_GT(ticks, 900u);  // the ROM's 1 ms timer
    ASSERT_GT(wakeups, 900u);

    const Damage damages[] = {
        // The interrupt controller: pending bits, levels and its words as a whole.
        {"pending lines 17, 23 and 25 that nothing drives high", kChunkPxaIc, 15, 1u << 17 | 1u << 23 | 1u << 25, 0,
         nullptr},
        {"a pending line no block has", kChunkPxaIc, 15, 1u << 5, 0,
         "pxaIc: saved line 5 is pending but nothing drives it\n"},
        {"a pending bank-2 line", kChunkPxaIc, 18, 1u << 3, 0, "pxaIc: saved line 35 is pending but nothing drives it\n"},
        {"IRQ and FIQ levels raised", kChunkPxaIc, 12, 3, 0, nullptr},
        {"the timer's line pending with its status clear", kChunkPxaIc, 15, 1u << 26, 0, nullptr},
        {"the core's raised counts", kChunkCpu, 26, 0x00050003, kKeep, nullptr},
        // One field per block.
        {"FFUART line number", kChunkPxaFfuart, 69, 17u << 24, 0xFFu << 24, nullptr},
        {"SSP receive count", kChunkPxaSsp, 20, 17u << 8, 0xFFu << 8, "SSP: saved state refused\n"},
        {"GPIO level", kChunkPxaGpio, 9, kKeep, 0, nullptr},
        {"AC97 PCM-out count", kChunkPxaAc97, 8, 17, 0xFF, "pxa ac97: saved FIFO count out of range\n"},
        {"DMA DINT", kChunkPxaDma, 3, 0xFFFFFFFF, 0, nullptr},
        {"I2S transmit count", kChunkPxaI2s, 2, 17, 0xFF, "I2S: saved state refused\n"},
        {"I2C ICR and ISR", kChunkPxaI2c, 1, 0xFFFFFFFF, 0, nullptr},
        {"memory controller MDCNFG", kChunkPxaMemCtrlr, 1, kKeep, 0, nullptr},
        {"power manager PSSR", kChunkPxaPwrClk, 5, kKeep, 0, nullptr},
        {"PWM duty", kChunkPxaPwm, 1, kKeep, 0, nullptr},
        {"OS timer status", kChunkPxaTimr, 6, 0xF, 0, nullptr},
        {"MMC buffer count", kChunkPxaMmc, 11, 2000, kKeep, "pxa mmc: saved buffer state out of range\n"},
        {"RTC status", kChunkPxaRtc, 3, 3, 0, nullptr},
        {"LCD status and enable set", kChunkPxaLcd, 9, 0xFFFFFFFF, 0, nullptr},
        {"LCD last interrupt level", kChunkPxaLcd, 11, 1u << 16, 0, nullptr},
        {"DSP accumulator", 0x120, 1, kKeep, 0, nullptr},
        {"UDC register", kChunkPxa255Udc, 1, kKeep, 0, nullptr},
        {"WM9712L queued conversions", kChunkWm9712l, 19, 3, 0xFF, "wm9712L: saved state refused\n"},
        {"NAND state", kChunkNand, 1, 9u << 16, 0xFFu << 16, "nand: saved chip state out of range\n"},
        {"BCM2035 state", kChunkBcm2035, 1, 7u << 8, 0xFFu << 8, "BCM2035: saved state refused\n"},
        {"SD card sector count", kChunkSdCard, 1, kKeep, 0, "vsd: saved card state out of range\n"},
        {"timer event period", kChunkScheduler, 2, kKeep, 0, "scheduler: saved events refused\n"},
        {"idle flag", kChunkSocGeneric, 1, 1, 0, nullptr},
        {"system state", kChunkSystemState, 1, kKeep, 0, nullptr},
        {"a short chunk's end cut off", kChunkPxaRtc, 0, 0, 0, "failed to restore pxa rtc: savestate too short\n"},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        rig.Rewind();
        std::vector<uint8_t> damaged = rig.state;
        if (std::string(damage.what).starts_with("a short chunk")) {
            // The last word of the chunk is taken away by declaring it one word shorter.
            auto* words = reinterpret_cast<uint32_t*>(damaged.data());
            for (uint32_t i = 0; i < words[0]; ++i) {
                if (words[1 + 2 * i] != damage.chunk) continue;
                // Shorten by moving the following chunks' bytes down one word.
                uint32_t offset = 1 + 2 * words[0];
                for (uint32_t j = 0; j < i; ++j) offset += words[2 + 2 * j];
                uint32_t end = offset + words[2 + 2 * i];
                damaged.erase(damaged.begin() + 4 * (end - 1), damaged.begin() + 4 * end);
                words = reinterpret_cast<uint32_t*>(damaged.data());
                --words[2 + 2 * i];
            }
        } else {
            uint32_t* word = ChunkWord(damaged, damage.chunk, damage.word);
            ASSERT_NE(word, nullptr);
            if (damage.set == kKeep) *word = ~*word;
            else *word = (*word & ~damage.clear) | damage.set;
        }
        CaptureStderr();
        bool restored = rig.soc->Load(damaged.size(), damaged.data());
        std::string printed = GetCapturedStderr();
        EXPECT_EQ(restored, damage.refusal == nullptr) << printed;
        if (!restored) {
            if (damage.refusal) {
                EXPECT_NE(printed.find(damage.refusal), std::string::npos) << printed;
            }
            EXPECT_EQ(FirstDifference(rig.Save(), rig.state), "");
            continue;
        }
        EXPECT_EQ(rig.soc->cpu->irqPending, rig.soc->ic.lastIrq);
        EXPECT_EQ(rig.soc->cpu->fiqPending, rig.soc->ic.lastFiq);
        CaptureStderr();
        auto [damagedTicks, damagedWakeups] = rig.RunOneSecond();
        printed = GetCapturedStderr();
        EXPECT_EQ(printed.find("Cannot unraise"), std::string::npos) << printed;
        EXPECT_PRED2(WithinFactorTwo, damagedTicks, ticks);
        EXPECT_PRED2(WithinFactorTwo, damagedWakeups, wakeups);
        EXPECT_EQ(rig.Mailbox(kMagic), kRunning);
    }
}

}  // namespace
