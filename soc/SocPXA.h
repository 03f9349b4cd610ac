// The PXA handheld boards (Tungsten E2 class): an XScale core with the MMU, NOR ROM at 0, RAM at
// 0xA0000000 (and its mirror right above), every on-chip PXA block at its address and the board's
// chips: the WM9712L codec and touch screen, the NAND flash, the BCM2035 Bluetooth chip, the ten
// hard keys and the SD slot.
//
// Construction never ends the process: SocPXA::Create prints the one line that says why and
// answers null, and the front end ends its start-up with that.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "soc/DirectNand.h"
#include "soc/PxaAc97.h"
#include "soc/PxaDma.h"
#include "soc/PxaGpio.h"
#include "soc/PxaI2c.h"
#include "soc/PxaI2s.h"
#include "soc/PxaIc.h"
#include "soc/PxaKpc.h"
#include "soc/PxaLcd.h"
#include "soc/PxaMemCtrlr.h"
#include "soc/PxaMmc.h"
#include "soc/PxaPwm.h"
#include "soc/PxaPwrClk.h"
#include "soc/PxaRtc.h"
#include "soc/PxaSsp.h"
#include "soc/PxaTimer.h"
#include "soc/PxaUart.h"
#include "soc/PxaUdc.h"
#include "soc/SocGeneric.h"
#include "soc/Wm9712l.h"
#include "vexo/Wmmx.h"
#include "vexo/XScaleAccumulator.h"

inline constexpr uint32_t kPxaRamBase = 0xA0000000;
inline constexpr uint32_t kPxaSramBase = 0x5C000000, kPxaSramSize = 0x40000;
inline constexpr uint32_t kPxaSubBufferSize = 0x8000;

// Board kinds: the HAL ids 'hspr' and 'Wzqt'.
enum : uint32_t { kPxaBoardE2 = 0, kPxaBoardE3 = 1 };
// Variants: 0 PXA255, 1 PXA26x, 2 PXA270.
enum : uint8_t { kPxa255 = 0, kPxa26x = 1, kPxa270 = 2 };

// The service kick the blocks of the service tick call with their SocPXA (reasons 0, 2, 3 and 4
// arm event 5 and end the running slice).
void socKickDeviceEvent(void* soc, unsigned reason);

class SocPXA final : public SocGeneric<SocPXA> {
public:
    static constexpr uint8_t kMemModel = kMemModelMmu;

    // The board, or null after the line that says why it cannot be built. `ramSize` 0 means
    // 16 MiB; otherwise 16 or 32 MiB. No NAND image gives an erased chip. The ROM image stays
    // the caller's and must outlive the SoC; the NAND image is copied.
    static std::unique_ptr<SocPXA> Create(uint32_t boardKind, uint32_t ramSize, const uint8_t* romImage,
                                          uint32_t romLength, const uint8_t* nandImage, uint32_t nandSize,
                                          uint8_t variant);
    ~SocPXA() override;

    void Reset() override;
    const uint32_t* GetFramebuffer(uint32_t& firstLine, uint32_t& lastLine) override;
    void ClearDirty() override { lcd.newFrame = 0; }
    uint32_t GetDeviceKind() override { return boardKind; }
    uint32_t GetDisplayType() override { return boardKind == kPxaBoardE2 ? 5 : 6; }
    void SuspendTimerIrqs(bool suspend) override { pxaTimrSuspendIrqs(&timer, suspend); }
    bool IsDisplayEnabled() override { return pxaLcdEnabled(&lcd); }
    void OnFramebufferDirty() override { pxaLcdFramebufferDirty(&lcd); }
    bool EnterIdle() override;
    void SetAudioQueue(AudioQueue* queue) override { audioQueue = queue; }
    void UpdateAudioClock() override;
    void UpdateAudioBackpressure() override;
    void InsertCard() override;
    void RemountCard() override;
    void RemoveCard() override;

    // What SocGeneric needs of the board.
    std::span<const socChunkSpec> DeviceChunks() const { return chunkSpecs; }
    void WriteDeviceChunks(Savestate& state);
    bool ReadDeviceChunks(SavestateLoader& loader);
    void DeviceKey(uint32_t key, bool down) { hardKeysSet(&keys, key, down); }
    void DeviceTouch(bool down, int32_t x, int32_t y);

    uint8_t Variant() const { return variant; }
    const directNandState& Nand() const { return nand; }

    pxaIcState ic = {};
    pxaTimrState timer = {};
    pxaRtcState rtc = {};
    pxaGpioState gpio = {};
    hardKeysState keys = {};
    pxaDmaState dma = {};
    pxaLcdState lcd = {};
    pxaPwrClkState pwrClk = {};
    pxaMemCtrlrState memCtrlr = {};
    pxaUartState ffuart = {}, btuart = {}, stuart = {}, hwuart = {};
    pxaAc97State ac97 = {};
    wm9712lState codec = {};
    pxaI2sState i2s = {};
    pxaSspState* ssp[3] = {};    // SSP, then NSSP and ASSP (PXA255/26x) or SSP2 and SSP3 (PXA270)
    pxaI2cState* i2c = nullptr;
    pxaI2cState* pwrI2c = nullptr;  // PXA270
    pxaPwmState* pwm[4] = {};       // 2 and 3 on the PXA270 only
    pxa255UdcState udc255 = {};
    pxa270UdcState udc270 = {};
    pxaImcState imc = {};
    pxaKpcState kpc = {};
    pxaMmcState mmc = {};
    sdCardState sdCard = {};
    directNandState nand = {};
    bcm2035State bcm = {};
    XScaleAccumulator dsp = {};  // coprocessor 0 on the PXA255 and PXA26x
    WmmxState wmmx = {};         // coprocessors 0 and 1 on the PXA270

private:
    SocPXA(uint32_t boardKind, uint8_t variant);
    // The construction steps after the scheduler; false after the line that says why.
    bool Build(uint32_t ramSize, const uint8_t* romImage, uint32_t romLength, const uint8_t* nandImage,
               uint32_t nandSize);
    bool BuildBlocks();
    bool BuildBoard(const uint8_t* nandImage, uint32_t nandSize);
    bool AddBlock(uint32_t base, uint32_t size, memAccessF access, void* context, const char* failure);
    void AddChunk(const socChunkSpec& spec, void* block, void (*save)(void*, SavestateChunk*),
                  bool (*load)(void*, SavestateChunk*, uint32_t));
    void ListChunks();
    bool AudioEventFits() const;
    // The restore after the chunks: each block's loader in turn, then the state that mirrors other
    // blocks (interrupt lines, the controller's and the core's levels) derived again. False after
    // the line that says why.
    bool ReadEachDeviceChunk(SavestateLoader& loader);
    bool SettleRestoredState();
    uint32_t SourcedLines() const;  // the interrupt lines (all below 32) some block of this variant drives
    static uint32_t SchedulerWork(void* owner, unsigned event);

    uint32_t boardKind;
    uint8_t variant;
    memBuffer nandPageBuffer = {};  // sub-buffer A
    memBuffer paletteBuffer = {};   // sub-buffer B
    memBuffer sram = {};            // sub-buffer C, PXA270

    struct DeviceChunk {
        void* block;
        void (*save)(void* block, SavestateChunk* chunk);
        bool (*load)(void* block, SavestateChunk* chunk, uint32_t version);
    };
    std::vector<socChunkSpec> chunkSpecs;
    std::vector<DeviceChunk> chunks;  // parallel to chunkSpecs
};
