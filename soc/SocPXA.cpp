/*
 * Builds the PXA handheld board and runs its device side. Create allocates the SoC, and Build
 * validates the RAM size, carves the NAND page buffer, palette and PXA270 SRAM out of one memory
 * image, and arms the scheduler's six periodic events. Build then creates the core and OS hooks
 * and maps RAM, ROM and the RAM mirror; BuildBlocks maps every on-chip block, BuildBoard attaches
 * the board chips, and ListChunks fixes the savestate chunk order. The scheduler calls
 * SchedulerWork for each due event, and blocks call socKickDeviceEvent to bring the service event
 * forward. A restore reads every chunk inside an interrupt-controller redrive window, then clears
 * the pending lines and drives them again from the restored blocks.
 */
#include "soc/SocPXA.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "pace/PaceHooks.h"
#include "pace/PatchDispatch.h"
#include "pace/SyscallDispatch.h"
#include "soc/RomInfo.h"
#include "soc/SdCard.h"

namespace {

// RAM sizes are counted in these: 16 * kMiB is 0x1000000 bytes.
constexpr uint32_t kMiB = 1u << 20;
// The core's main ID register value handed to cpuCreate, picked by variant.
constexpr uint32_t kMainIdPxa25x = 0x69052D06, kMainIdPxa270 = 0x49265013;
// The hook family passed to osHooksInstall for this board.
constexpr int kOsHookFamilyPxa = -1;
// DMA request numbers, paired with each SSP port's base and line in BuildBlocks.
constexpr uint32_t kPxaNsspRequest = 15, kPxaSspRequest = 13, kPxaAsspRequest = 23, kPxaSsp3Request = 66;
// Written into the codec's input 6 as the last board setup step.
constexpr uint16_t kCodecAux6Level = 0x6C9;

// Chunk id of the accumulator, saved only on the PXA255 and PXA26x and listed as optional.
constexpr uint32_t kChunkPxaDsp = 0x120;

// Save and load of one device chunk over the block's own functions, whatever their shape.
template <typename T, auto Save>
void SaveThunk(void* block, SavestateChunk* chunk) {
    // When no chunk is handed over, nothing is written and the block is left alone.
    if (chunk) Save(*static_cast<const T*>(block), chunk);
}

// A block's loader answers false when it refuses its chunk, after the line that says why.
template <typename T, auto Load>
bool LoadThunk(void* block, SavestateChunk* chunk, uint32_t version) {
    T& state = *static_cast<T*>(block);
    // Chosen at compile time: loaders that take a version (such as the RTC's, whose chunk has its
    // own version) get the one read from the image, and the rest are called without it.
    if constexpr (std::is_invocable_v<decltype(Load), T&, SavestateChunk*, uint32_t>) {
        return Load(state, chunk, version);
    } else {
        return Load(state, chunk);
    }
}

// Two words, low then high; LoadDsp reads them back in the same order, and the chunk spec declares
// 2 words.
void SaveDsp(const XScaleAccumulator& dsp, SavestateChunk* chunk) {
    chunk->Put32(dsp.low);
    chunk->Put32(dsp.high);
}

bool LoadDsp(XScaleAccumulator& dsp, SavestateChunk* chunk) {
    uint32_t low = chunk->Get32(), high = chunk->Get32();
    // Failed is checked after both reads, so a short chunk leaves the accumulator unchanged.
    if (chunk->Failed()) return false;
    // Only the low 8 bits of the high word are kept: a saved high of 0x1234 restores as 0x34.
    dsp = {low, high & 0xFF};
    return true;
}

}  // namespace

void socKickDeviceEvent(void* context, unsigned reason) {
    auto* soc = static_cast<SocPXA*>(context);
    // Reasons 0, 2, 3 and 4 pass; reason 1 and anything above 4 are ignored, so reason 3 arms the
    // event and reason 5 returns at once.
    if (reason != 0 && (reason < 2 || reason > 4)) return;
    socSchedulerArm(&soc->scheduler, kEventService, 1);
    // Ending the slice lets the scheduler see the newly armed service event before the core runs
    // on; the slice flag is only set when a core exists.
    if (soc->cpu) soc->cpu->stopFlags |= kStopSlice;
}

std::unique_ptr<SocPXA> SocPXA::Create(uint32_t boardKind, uint32_t ramSize, const uint8_t* romImage,
                                       uint32_t romLength, const uint8_t* nandImage, uint32_t nandSize,
                                       uint8_t variant) {
    // With nothrow new a failed allocation yields null, which is reported and answered as null
    // instead of throwing.
    std::unique_ptr<SocPXA> soc(new (std::nothrow) SocPXA(boardKind, variant));
    if (!soc) {
        std::fputs("failed to allocate memory buffers\n", stderr);
        return nullptr;
    }
    // On a failed Build the unique_ptr destroys the partly built board, so the destructor runs
    // over whatever blocks were created by then.
    if (!soc->Build(ramSize, romImage, romLength, nandImage, nandSize)) return nullptr;
    return soc;
}

SocPXA::SocPXA(uint32_t boardKind, uint8_t variant) : boardKind(boardKind), variant(variant) {}

SocPXA::~SocPXA() {
    for (pxaSspState* port : ssp) pxaSspDestroy(port);
    pxaI2cDestroy(i2c);
    pxaI2cDestroy(pwrI2c);
    for (pxaPwmState* unit : pwm) pxaPwmDestroy(unit);
}

bool SocPXA::Build(uint32_t requestedRamSize, const uint8_t* romImage, uint32_t romLength,
                   const uint8_t* nandImage, uint32_t nandSize) {
    // The scheduler comes first because the period loop below arms its events and blocks may kick
    // it during their setup.
    socSchedulerInit(&scheduler, this, SchedulerWork);
    // The parsed ROM info is kept for the PalmCard/E2 check further down.
    RomInfo romInfo = romInfoParse({romImage, romLength});

    // A request of 0 means 16 MiB. Only 16 or 32 MiB pass, and the board kind and variant are
    // range-checked in the same test.
    uint32_t size = requestedRamSize ? requestedRamSize : 16 * kMiB;
    if ((size != 16 * kMiB && size != 32 * kMiB) || boardKind > kPxaBoardE3 || variant > kPxa270) {
        std::fprintf(stderr, "unsupported RAM size %u\n", size);
        return false;
    }
    ramSize = size;
    // The NOR ROM ends below the NAND window; anything longer would cover it, the RAM mirror and
    // the blocks, which the bus cannot hold apart.
    if (romLength > kNandBase) {
        std::fputs("cannot add NAND to MEM\n", stderr);
        return false;
    }
    // Two 32 KiB sub-buffers after RAM, plus 256 KiB SRAM on the PXA270: 16 MiB on a PXA270 gives
    // 0x1000000 + 0x10000 + 0x40000 = 0x1050000 bytes.
    const uint64_t extra = variant == kPxa270 ? 2 * kPxaSubBufferSize + kPxaSramSize : 2 * kPxaSubBufferSize;
    // The sub-buffers sit at fixed offsets past RAM in this order: NAND page buffer, palette, then
    // SRAM; the SRAM slice is only made on the PXA270.
    if (!memBufferAlloc(&memoryImage, uint64_t(ramSize) + extra) ||
        !memBufferSub(&memoryImage, ramSize, kPxaSubBufferSize, &nandPageBuffer) ||
        !memBufferSub(&memoryImage, ramSize + kPxaSubBufferSize, kPxaSubBufferSize, &paletteBuffer) ||
        (variant == kPxa270 && !memBufferSub(&memoryImage, ramSize + 2 * kPxaSubBufferSize, kPxaSramSize, &sram))) {
        std::fputs("failed to allocate memory buffers\n", stderr);
        return false;
    }

    // Each event gets its period before it is armed; audio starts at its disabled period until
    // UpdateAudioClock changes it.
    const std::pair<unsigned, uint64_t> periods[] = {
        {kEventTimer, kPxaTimerPeriodNs},   {kEventRtc, kPxaRtcPeriodNs},        {kEventLcd, kPxaLcdPeriodNs},
        {kEventAudio, kAudioPeriodDisabledNs}, {kEventService, kPxaServicePeriodNs}, {kEventInput, kInputPeriodNs},
    };
    for (auto [event, period] : periods) {
        scheduler.events[event].period = period;
        socSchedulerArm(&scheduler, event, 1);
    }

    // The core uses the MMU model; patchDispatch is given the new core right after, and the OS
    // hooks need both dispatchers, hence this order.
    cpu = cpuCreate(0, bus, kMemModelMmu, 1, variant == kPxa270 ? kMainIdPxa270 : kMainIdPxa25x, patchDispatch,
                    paceHookInfo, &systemState.uiInitialized);
    patchDispatch->cpu = cpu;
    syscallDispatch = syscallDispatchNew(this);
    osHooks = osHooksInstall(patchDispatch, syscallDispatch, cpu, &systemState, kOsHookFamilyPxa);

    // RAM at 0xA0000000 is backed by the start of the memory image.
    ram = memBusAddRam(bus, this, kPxaRamBase, ramSize, &memoryImage, true);
    rom = memBusAddRom(bus, 0, romImage, romLength);
    // ROM patches are applied only to a shadow copy, and only when the bus made one.
    if (rom->shadow) {
        paceLocateAndPatch(paceHookInfo, 0, rom->shadow.get(), romLength);
        romPatcherApply(rom->shadow.get(), romLength);
    }
    // The E2's own card runs its 68k code without the trap shortcut.
    m68kTrapSkipEnabled = !(romInfo.name == "PalmCard" && romInfo.hal == kHalTungstenE2);

    sdCardInit(&sdCard, sdCardReadSector, sdCardWriteSector);
    // The mirror sits right above RAM over the same image: with 16 MiB it covers 0xA1000000 to
    // 0xA1FFFFFF.
    memBusAddRam(bus, this, kPxaRamBase + ramSize, ramSize, &memoryImage, false);

    // The geometry must be set before BuildBlocks, which hands width and height to the LCD.
    socDisplayGeometry geometry = displayGeometryForType(GetDisplayType());
    width = geometry.width;
    height = geometry.height;
    silkHeight = geometry.silkHeight;
    density = geometry.density;

    // Blocks come before board chips because the chips attach to the GPIO, AC97, UARTs and DMA;
    // the chunk list comes after both because it checks which SSP, PWM and I2C units exist.
    if (!BuildBlocks() || !BuildBoard(nandImage, nandSize)) return false;
    ListChunks();
    // The initial snapshot is taken last, once every block and chunk is in place.
    WriteInitialSnapshot();
    return true;
}

bool SocPXA::AddBlock(uint32_t base, uint32_t size, memAccessF access, void* context, const char* failure) {
    // The failure line is printed only when the bus refuses the region.
    if (memBusAddRegion(bus, base, size, access, context)) return true;
    std::fputs(failure, stderr);
    return false;
}

bool SocPXA::BuildBlocks() {
    const bool pxa270 = variant == kPxa270;
    // The interrupt controller is set up first because every later block is handed &ic.
    pxaIcInit(&ic, cpu, this, pxa270);
    if (!AddBlock(kPxaIcBase, kPxaIcSize, pxaIcPrvMemAccessF, &ic, "cannot add IC to MEM\n")) return false;
    // On the PXA270 coprocessor 6 also reaches the interrupt controller.
    if (pxa270) cpu->coprocSlots[6] = {pxaIcPrvCoproc6Access, nullptr, nullptr, nullptr, &ic};

    // The DMA block takes the kick so that serviced devices can bring the service event forward.
    pxaDmaInit(&dma, &ic, bus, socKickDeviceEvent, this);
    if (!AddBlock(kPxaDmaBase, kPxaDmaSize, pxaDmaPrvMemAccessF, &dma, "cannot add DMA to MEM\n")) return false;

    pxaGpioInit(&gpio, &ic, variant);
    if (!AddBlock(kPxaGpioBase, kPxaGpioSize, pxaGpioPrvMemAccessF, &gpio, "cannot add GPIO to MEM\n")) return false;

    pxaTimrInit(&timer, &ic);
    if (!AddBlock(kPxaTimerBase, kPxaTimerSize, pxaTimrPrvMemAccessF, &timer, "cannot add OSTIMER to MEM\n")) {
        return false;
    }

    pxaRtcInit(&rtc, &ic);
    if (!AddBlock(kPxaRtcBase, kPxaRtcSize, pxaRtcPrvMemAccessF, &rtc, "cannot add RTC to MEM\n")) return false;

    pxaPwrClkInit(&pwrClk, cpu, this, pxa270);
    if (!AddBlock(kPxaClockMgrBase, kPxaClockMgrSize, pxaPwrClkPrvClockMgrMemAccessF, &pwrClk,
                  "cannot add CLKMGR to MEM\n") ||
        !AddBlock(kPxaPowerMgrBase, kPxaPowerMgrSize, pxaPwrClkPrvPowerMgrMemAccessF, &pwrClk,
                  "cannot add PWRMGR to MEM\n")) {
        return false;
    }
    // Coprocessors 7 and 14 both route to the power and clock block.
    cpu->coprocSlots[7] = {pxaCp7Access, nullptr, nullptr, nullptr, &pwrClk};
    cpu->coprocSlots[14] = {pxaPwrClkCp14Access, nullptr, nullptr, nullptr, &pwrClk};

    pxaMemCtrlrInit(&memCtrlr, pxa270);
    if (!AddBlock(kPxaMemCtrlrBase, kPxaMemCtrlrSize, pxaMemCtrlrPrvClockMgrMemAccessF, &memCtrlr,
                  "cannot add MEMC to MEM\n")) {
        return false;
    }

    pxaAc97Init(&ac97, &dma, &ic);
    if (!AddBlock(kPxaAc97Base, kPxaAc97Size, pxaAC97PrvMemAccessF, &ac97, "cannot add AC97 to MEM\n")) return false;

    // Only one UDC model is mapped, at the same window for either variant.
    if (pxa270) {
        pxa270UdcInit(&udc270, cpu);
        if (!AddBlock(kPxaUdcBase, kPxaUdcSize, pxa270UdcPrvMemAccessF, &udc270, "cannot add UDC to MEM\n")) {
            return false;
        }
    } else {
        pxa255UdcInit(&udc255);
        if (!AddBlock(kPxaUdcBase, kPxaUdcSize, pxa255UdcPrvMemAccessF, &udc255, "cannot add UDC to MEM\n")) {
            return false;
        }
    }

    pxaI2sInit(&i2s, &dma, &ic);
    if (!AddBlock(kPxaI2sBase, kPxaI2sSize, pxaI2sPrvMemAccessF, &i2s, "cannot add I2S to MEM\n")) return false;

    pxaMmcInit(&mmc, cpu, &ic, &gpio, &dma);
    if (!AddBlock(kPxaMmcBase, kPxaMmcSize, pxaMmcPrvMemAccessF, &mmc, "cannot add MMC to MEM\n")) return false;

    // The LCD reads its palette from the palette sub-buffer, which Reset clears.
    if (!pxaLcdInit(&lcd, &ic, bus, this, width, height, paletteBuffer.data)) {
        std::fputs("cannot alloc LCD\n", stderr);
        return false;
    }
    if (!AddBlock(kPxaLcdBase, kPxaLcdSize, pxaLcdPrvMemAccessF, &lcd, "cannot add LCD to MEM\n")) return false;

    // The UARTs in the order the service tick steps them.
    const struct {
        pxaUartState* uart;
        unsigned line;
        uint32_t base;
        bool present;
    } uarts[] = {
        {&ffuart, kPxaLineFfuart, kPxaFfuartBase, true},
        {&hwuart, kPxaLineHwuart, kPxaHwuartBase, !pxa270},
        {&stuart, kPxaLineStuart, kPxaStuartBase, true},
        {&btuart, kPxaLineBtuart, kPxaBtuartBase, true},
    };
    // The HWUART is skipped on the PXA270. The order of pxaDmaAddServiced calls is the order the
    // service tick steps the devices.
    for (const auto& entry : uarts) {
        if (!entry.present) continue;
        pxaUartInit(entry.uart, &ic, entry.line, entry.base, socKickDeviceEvent, this);
        if (!AddBlock(entry.base, kPxaUartSize, pxaUartPrvMemAccessF, entry.uart, "cannot add UART to MEM\n") ||
            !pxaDmaAddServiced(&dma, pxaUartTick, entry.uart)) {
            return false;
        }
    }

    struct SspPort {
        uint32_t base;
        unsigned line, request;
    };
    const SspPort ports25x[] = {{kPxaSspBase, kPxaLineSsp, kPxaSspRequest},
                                {kPxaNsspBase, kPxaLineNssp, kPxaNsspRequest},
                                {kPxaAsspBase, kPxaLineAssp, kPxaAsspRequest}};
    const SspPort ports270[] = {{kPxaSspBase, kPxaLineSsp, kPxaSspRequest},
                                {kPxaSsp2Base, kPxaLineNssp, kPxaNsspRequest},
                                {kPxaSsp3Base, kPxaLineSsp3, kPxaSsp3Request}};
    // The PXA255 gets SSP and NSSP; the PXA26x adds the ASSP; the PXA270 has SSP, SSP2 (on the
    // NSSP line and request) and SSP3. On the PXA255 ssp[2] stays null.
    const unsigned portCount = variant == kPxa255 ? 2 : 3;
    for (unsigned i = 0; i < portCount; ++i) {
        const SspPort& port = pxa270 ? ports270[i] : ports25x[i];
        ssp[i] = pxaSspCreate(bus, &dma, &ic, socKickDeviceEvent, this, port.base, port.line, port.request);
        if (!ssp[i] || !pxaDmaAddServiced(&dma, pxaSspTick, ssp[i])) return false;
    }

    // The main I2C exists on every variant; the power I2C only on the PXA270.
    if (!(i2c = pxaI2cCreate(bus, &ic, kPxaI2cBase, kPxaLineI2c))) return false;
    if (pxa270 && !(pwrI2c = pxaI2cCreate(bus, &ic, kPxaPwrI2cBase, kPxaLinePwrI2c))) return false;
    const uint32_t pwmBases[] = {kPxaPwm0Base, kPxaPwm1Base, kPxaPwm2Base, kPxaPwm3Base};
    // Two PWM units on the PXA255/26x and four on the PXA270; the rest stay null, and ListChunks
    // skips them.
    for (unsigned i = 0; i < (pxa270 ? 4u : 2u); ++i) {
        if (!(pwm[i] = pxaPwmCreate(bus, pwmBases[i]))) return false;
    }

    if (pxa270) {
        // Coprocessor 0 goes to the WMMX unit on the PXA270 and to the accumulator otherwise.
        cpu->coprocSlots[0] = {wmmxCp0Xfer, wmmxCp0Cdp, wmmxCp0LoadStore, wmmxTmcrrTmrrc, &wmmx};
        cpu->coprocSlots[1] = {wmmxCp1Xfer, wmmxCp1Cdp, wmmxCp1LoadStore, wmmxCp1TwoRegRefuse, &wmmx};
        if (!AddBlock(kPxaImcBase, kPxaImcSize, pxaImcPrvMemAccessF, &imc, "cannot add IMC to MEM\n")) return false;
        pxaKpcInit(&kpc, &ic);
        if (!AddBlock(kPxaKpcBase, kPxaKpcSize, pxaKpcPrvMemAccessF, &kpc, "cannot add KPC to MEM\n")) return false;
        memBusAddRam(bus, this, kPxaSramBase, kPxaSramSize, &sram, false);
    } else {
        cpu->coprocSlots[0] = {xscaleAccMia, nullptr, nullptr, xscaleAccMarMra, &dsp};
    }
    return true;
}

bool SocPXA::BuildBoard(const uint8_t* nandImage, uint32_t nandSize) {
    hardKeysInit(&keys, &gpio);

    wm9712lInit(&codec, &gpio, kWm9712lPenPin, &ac97);
    pxaAc97AttachCodec(&ac97, wm9712lRegRead, wm9712lRegWrite, &codec);

    // The PXA270 has no HWUART; its Bluetooth chip sits on the BTUART.
    bcm2035Init(&bcm, this);
    bcm2035Attach(&bcm, variant == kPxa270 ? &btuart : &hwuart);

    // Without a NAND image the size passed is 0, whatever nandSize says.
    if (!directNandInit(&nand, cpu, nandImage, nandImage ? nandSize : 0, &nandPageBuffer)) return false;
    // NAND readiness is reported through the GPIO, and the start of an operation kicks the service
    // event.
    directNandSetReadyHook(&nand, 0, directNandReadyToGpio, &gpio);
    directNandSetStartHook(&nand, socKickDeviceEvent, this);
    if (!AddBlock(kNandBase, kNandWindowSize, directNandPrvMemAccessF, &nand, "cannot add NAND to MEM\n") ||
        !pxaDmaAddServiced(&dma, directNandTick, &nand)) {
        return false;
    }

    if (!pxaBoardKeysInstall(&keys)) return false;
    codec.inputs[6] = kCodecAux6Level;
    pxaGpioSetInput(&gpio, kPxaMmcCardDetectPin, true);
    return true;
}

// Both vectors grow together, so chunkSpecs[i] always describes chunks[i].
void SocPXA::AddChunk(const socChunkSpec& spec, void* block, void (*save)(void*, SavestateChunk*),
                      bool (*load)(void*, SavestateChunk*, uint32_t)) {
    chunkSpecs.push_back(spec);
    chunks.push_back({block, save, load});
}

// This order is both the save order and the restore order. SSP and PWM ids are a base plus the
// unit index, so an absent unit leaves a gap in the ids. Only the accumulator, the PXA255 UDC and
// the BCM2035 chunks are optional.
void SocPXA::ListChunks() {
    AddChunk({kChunkSdCard, "vsd", 0, kChunkSdCardWords, false}, &sdCard, SaveThunk<sdCardState, sdCardSave>,
             LoadThunk<sdCardState, sdCardLoad>);
    const std::pair<uint32_t, pxaUartState*> uarts[] = {
        {kChunkPxaFfuart, &ffuart}, {kChunkPxaHwuart, &hwuart}, {kChunkPxaStuart, &stuart}, {kChunkPxaBtuart, &btuart}};
    for (auto [id, uart] : uarts) {
        // Matches BuildBlocks: the PXA270 has no HWUART, so it has no chunk.
        if (uart == &hwuart && variant == kPxa270) continue;
        AddChunk({id, "uart", 0, kChunkPxaUartWords, false}, uart, SaveThunk<pxaUartState, pxaUartSave>,
                 LoadThunk<pxaUartState, pxaUartLoad>);
    }
    for (unsigned i = 0; i < 3; ++i) {
        if (!ssp[i]) continue;
        AddChunk({kChunkPxaSsp + i, "pxa ssp", 0, kChunkPxaSspWords, false}, ssp[i],
                 SaveThunk<pxaSspState, pxaSspSave>, LoadThunk<pxaSspState, pxaSspLoad>);
    }
    AddChunk({kChunkPxaGpio, "pxa gpio", 0, kChunkPxaGpioWords, false}, &gpio,
             SaveThunk<pxaGpioState, pxaGpioSave>, LoadThunk<pxaGpioState, pxaGpioLoad>);
    AddChunk({kChunkPxaAc97, "pxa ac97", 0, kChunkPxaAc97Words, false}, &ac97,
             SaveThunk<pxaAc97State, pxaAc97Save>, LoadThunk<pxaAc97State, pxaAc97Load>);
    AddChunk({kChunkPxaDma, "pxaDma", 0, kChunkPxaDmaWords, false}, &dma, SaveThunk<pxaDmaState, pxaDmaSave>,
             LoadThunk<pxaDmaState, pxaDmaLoad>);
    AddChunk({kChunkPxaI2s, "pxa i2s", 0, kChunkPxaI2sWords, false}, &i2s, SaveThunk<pxaI2sState, pxaI2sSave>,
             LoadThunk<pxaI2sState, pxaI2sLoad>);
    AddChunk({kChunkPxaI2c, "pxa i2c", 0, kChunkPxaI2cWords, false}, i2c, SaveThunk<pxaI2cState, pxaI2cSave>,
             LoadThunk<pxaI2cState, pxaI2cLoad>);
    if (pwrI2c) {
        AddChunk({kChunkPxaPwrI2c, "pxa i2c", 0, kChunkPxaI2cWords, false}, pwrI2c,
                 SaveThunk<pxaI2cState, pxaI2cSave>, LoadThunk<pxaI2cState, pxaI2cLoad>);
    }
    AddChunk({kChunkPxaIc, "pxaIc", 0, kChunkPxaIcWords, false}, &ic, SaveThunk<pxaIcState, pxaIcSave>,
             LoadThunk<pxaIcState, pxaIcLoad>);
    AddChunk({kChunkPxaMemCtrlr, "pxa memory controller", 0, kChunkPxaMemCtrlrWords, false}, &memCtrlr,
             SaveThunk<pxaMemCtrlrState, pxaMemCtrlrSave>, LoadThunk<pxaMemCtrlrState, pxaMemCtrlrLoad>);
    AddChunk({kChunkPxaPwrClk, "pxa power / clock CP", 0, kChunkPxaPwrClkWords, false}, &pwrClk,
             SaveThunk<pxaPwrClkState, pxaPwrClkSave>, LoadThunk<pxaPwrClkState, pxaPwrClkLoad>);
    for (unsigned i = 0; i < 4; ++i) {
        if (!pwm[i]) continue;
        AddChunk({kChunkPxaPwm + i, "pxa pwm", 0, kChunkPxaPwmWords, false}, pwm[i],
                 SaveThunk<pxaPwmState, pxaPwmSave>, LoadThunk<pxaPwmState, pxaPwmLoad>);
    }
    AddChunk({kChunkPxaTimr, "pxaTimr", 0, kChunkPxaTimrWords, false}, &timer,
             SaveThunk<pxaTimrState, pxaTimrSave>, LoadThunk<pxaTimrState, pxaTimrLoad>);
    AddChunk({kChunkPxaMmc, "pxa mmc", 0, kChunkPxaMmcWords, false}, &mmc, SaveThunk<pxaMmcState, pxaMmcSave>,
             LoadThunk<pxaMmcState, pxaMmcLoad>);
    AddChunk({kChunkPxaRtc, "pxa rtc", kChunkPxaRtcVersion, kChunkPxaRtcWords, false}, &rtc,
             SaveThunk<pxaRtcState, pxaRtcSave>, LoadThunk<pxaRtcState, pxaRtcLoad>);
    AddChunk({kChunkPxaLcd, "pxaLcd", 0, kChunkPxaLcdWords, false}, &lcd, SaveThunk<pxaLcdState, pxaLcdSave>,
             LoadThunk<pxaLcdState, pxaLcdLoad>);
    if (variant != kPxa270) {
        AddChunk({kChunkPxaDsp, "pxa255 dsp", 0, 2, true}, &dsp, SaveThunk<XScaleAccumulator, SaveDsp>,
                 LoadThunk<XScaleAccumulator, LoadDsp>);
        AddChunk({kChunkPxa255Udc, "pxa255 udc", 0, kChunkPxa255UdcWords, true}, &udc255,
                 SaveThunk<pxa255UdcState, pxa255UdcSave>, LoadThunk<pxa255UdcState, pxa255UdcLoad>);
    }
    AddChunk({kChunkWm9712l, "wm9712L", 0, kChunkWm9712lWords, false}, &codec,
             SaveThunk<wm9712lState, wm9712lSave>, LoadThunk<wm9712lState, wm9712lLoad>);
    AddChunk({kChunkNand, "nand", 0, kChunkNandWords, false}, &nand, SaveThunk<directNandState, directNandSave>,
             LoadThunk<directNandState, directNandLoad>);
    AddChunk({kChunkBcm2035, "bcm2035", 0, kChunkBcm2035Words, true}, &bcm, SaveThunk<bcm2035State, bcm2035Save>,
             LoadThunk<bcm2035State, bcm2035Load>);
}

void SocPXA::WriteDeviceChunks(Savestate& state) {
    for (size_t i = 0; i < chunks.size(); ++i) {
        // Each block writes into the chunk fetched by its id and version; SaveThunk skips a null
        // chunk.
        chunks[i].save(chunks[i].block, state.GetChunk(chunkSpecs[i].id, chunkSpecs[i].version));
    }
}

bool SocPXA::ReadDeviceChunks(SavestateLoader& loader) {
    // The loaders may drive lines; until every chunk is read those only mark pending bits.
    pxaIcBeginRedrive(&ic);
    // Settling runs only once every chunk was read. SettleRestoredState closes the window itself
    // on success, so the check below fires only after a failure.
    bool read = ReadEachDeviceChunk(loader) && SettleRestoredState();
    if (ic.redriving) pxaIcEndRedrive(&ic);  // a refused image: the previous state comes back over it
    return read;
}

bool SocPXA::ReadEachDeviceChunk(SavestateLoader& loader) {
    for (size_t i = 0; i < chunks.size(); ++i) {
        const socChunkSpec& spec = chunkSpecs[i];
        uint32_t version = 0;
        SavestateChunk* chunk;
        if (spec.optional) {
            // An optional chunk that is missing, too new or short leaves its block as it is.
            if (!(chunk = socGetOptionalChunk(loader, spec.id, spec.version, spec.name, version))) continue;
            // A chunk shorter than the declared words is skipped: the accumulator needs 2 words,
            // so a 1-word chunk is rewound and the accumulator keeps its current value.
            if (chunk->RemainingWords() < spec.words) {
                chunk->Rewind();  // a short optional chunk fails nothing else
                continue;
            }
        } else if (!(chunk = loader.GetVersionedChunk(spec.id, spec.version, spec.name, version))) {
            return false;
        }
        // Any block that refuses its chunk, or finds it cut short, refuses the whole restore.
        bool taken = chunks[i].load(chunks[i].block, chunk, version);
        // The short-read check comes before the loader's own answer, so a cut-short chunk is
        // always reported as too short.
        if (chunk->Failed()) {
            std::fprintf(stderr, "failed to restore %s: savestate too short\n", spec.name);
            return false;
        }
        if (!taken) return false;
    }
    return true;
}

uint32_t SocPXA::SourcedLines() const {
    // 0xF << kPxaLineTimer0 covers the four timer match lines. The PXA255 adds the HWUART; the
    // PXA26x adds the HWUART and ASSP; the PXA270 adds SSP3, keypad and power I2C instead of the
    // HWUART.
    uint32_t lines = 1u << kPxaLineGpio0 | 1u << kPxaLineGpio1 | 1u << kPxaLineGpioX | 1u << kPxaLineI2s |
                     1u << kPxaLineAc97 | 1u << kPxaLineNssp | 1u << kPxaLineLcd | 1u << kPxaLineI2c |
                     1u << kPxaLineStuart | 1u << kPxaLineBtuart | 1u << kPxaLineFfuart | 1u << kPxaLineMmc |
                     1u << kPxaLineSsp | 1u << kPxaLineDma | 0xFu << kPxaLineTimer0 | 1u << kPxaLineRtcHz |
                     1u << kPxaLineRtcAlarm;
    if (variant == kPxa270) lines |= 1u << kPxaLineSsp3 | 1u << kPxaLineKeypad | 1u << kPxaLinePwrI2c;
    else lines |= 1u << kPxaLineHwuart;
    if (variant == kPxa26x) lines |= 1u << kPxaLineAssp;
    return lines;
}

bool SocPXA::SettleRestoredState() {
    // A pending bit no block of this board can drive is damage, not state.
    const uint32_t sourced[2] = {SourcedLines(), 0};
    for (unsigned bank = 0; bank < 2; ++bank) {
        if (uint32_t stray = ic.icpr[bank] & ~sourced[bank]) {
            std::fprintf(stderr, "pxaIc: saved line %u is pending but nothing drives it\n",
                         32 * bank + unsigned(__builtin_ctz(stray)));
            return false;
        }
    }
    // What is not saved follows the restored state: the keys are released, the card model is
    // attached exactly when a card is inserted (and the detect pin says so), and the audio event
    // fits the running audio setting.
    hardKeysReleaseAll(&keys);
    // The card stays detached unless the restored state says one is inserted.
    pxaMmcSetCard(&mmc, cardInserted ? &sdCard : nullptr);
    // Audio is re-armed only when the saved event no longer matches the audio setting.
    if (!AudioEventFits()) UpdateAudioClock();

    // Every line is driven again from its block's restored registers. The AC97 line is the
    // exception: the controller raises or lowers it only on register writes, not on FIFO traffic,
    // so the saved pending bit is its only record and stays.
    ic.icpr[0] &= 1u << kPxaLineAc97;
    // Bank 0 keeps only the AC97 bit; bank 1 is cleared outright.
    ic.icpr[1] = 0;
    pxaTimrUpdateLines(&timer);
    pxaRtcDriveLines(&rtc);
    pxaGpioDriveLines(&gpio);
    pxaDmaDriveLine(&dma);
    pxaLcdDriveLine(&lcd);
    for (pxaUartState* uart : {&ffuart, &hwuart, &stuart, &btuart}) {
        // A UART with no ic, such as a zero-filled one never initialised, is not updated.
        if (uart->ic) pxaUartUpdate(uart);
    }
    pxaMmcDriveLine(&mmc);
    for (pxaSspState* port : ssp) {
        if (port) pxaSspDriveLine(port);
    }
    for (pxaI2cState* bus : {i2c, pwrI2c}) {
        if (bus) pxaI2cDriveLine(bus);
    }
    pxaI2sDriveLine(&i2s);
    if (variant == kPxa270) pxaKpcDriveLine(&kpc);
    // On success the redrive window closes here.
    pxaIcEndRedrive(&ic);
    return true;
}

bool SocPXA::AudioEventFits() const {
    // Re-arming moves the event's phase, so a fitting one is kept as saved.
    const socSchedulerEvent& event = scheduler.events[kEventAudio];
    uint64_t period = audioEnabled ? kAudioPeriodEnabledNs : kAudioPeriodDisabledNs;
    bool resting = audioEnabled && audioBackpressure;
    // The event counts as resting when its count is 0. With audio enabled under back-pressure it
    // must be resting; in every other case it must be armed.
    return event.period == period && (event.count == 0) == resting;
}

uint32_t SocPXA::SchedulerWork(void* owner, unsigned event) {
    auto* soc = static_cast<SocPXA*>(owner);
    switch (event) {
        // The timer tick is given the event's count.
        case kEventTimer: return pxaTimrTick(&soc->timer, soc->scheduler.events[event].count);
        case kEventRtc: return pxaRtcTick(&soc->rtc);
        case kEventLcd: return pxaLcdTick(&soc->lcd);
        case kEventAudio:
            // The nesting flag is true while a syscall dispatch is in progress; the digitiser step
            // rides on this tick.
            return pxaAc97AudioTick(&soc->ac97, soc->audioQueue, soc->audioEnabled, soc->audioBackpressure,
                                    soc->syscallDispatch && soc->syscallDispatch->nestLevel > 0,
                                    wm9712lDigitiserStep, &soc->codec);
        case kEventService: return pxaDmaServiceTick(&soc->dma);
        case kEventInput: return soc->InputTick();
        default:
            // Only the constructor and the blocks arm events, so this is a fault of ours: stop it.
            std::fputs("invalid client type\n", stderr);
            return 0;
    }
}

void SocPXA::Reset() {
    // The palette and the NAND page buffer live in the memory image, outside the snapshot; they
    // are cleared before it is restored so that the LCD converts the cleared palette.
    std::memset(paletteBuffer.data, 0, kPxaLcdPaletteBytes);
    std::memset(nandPageBuffer.data, 0, kNandPageSize);
    SocGeneric::Reset();
}

const uint32_t* SocPXA::GetFramebuffer(uint32_t& firstLine, uint32_t& lastLine) {
    if (!lcd.newFrame) return nullptr;
    firstLine = 0;
    lastLine = height - 1u;
    return lcd.front.get();
}

// Sleep lasts until the timer's next match.
bool SocPXA::EnterIdle() { return SleepTimerEvent(pxaTimrTicksToNextMatch(&timer)); }

void SocPXA::UpdateAudioClock() {
    socSchedulerEvent& event = scheduler.events[kEventAudio];
    event.period = audioEnabled ? kAudioPeriodEnabledNs : kAudioPeriodDisabledNs;
    // The event is disarmed and then armed again under the new period, unless back-pressure keeps
    // it resting.
    socSchedulerArm(&scheduler, kEventAudio, 0);
    // The tick itself rests only under back-pressure while audio plays; resting otherwise would
    // also stop the touch digitiser, which runs on the same tick.
    socSchedulerArm(&scheduler, kEventAudio, audioEnabled && audioBackpressure ? 0 : 1);
}

void SocPXA::UpdateAudioBackpressure() {
    // With audio off, back-pressure changes nothing, because the tick keeps running for the
    // digitiser.
    if (!audioEnabled) return;
    if (audioBackpressure) {
        socSchedulerArm(&scheduler, kEventAudio, 0);
        return;
    }
    socSchedulerArm(&scheduler, kEventAudio, 1);
    // On release the slice ends so that the re-armed audio tick is seen promptly.
    cpu->stopFlags |= kStopSlice;
}

void SocPXA::InsertCard() {
    // The card is loaded from the image's sectors before the controller sees it.
    sdCardInsert(&sdCard, sdCardImage().sectors);
    pxaMmcSetCard(&mmc, &sdCard);
}

// Attaches the same card again without touching its contents.
void SocPXA::RemountCard() { pxaMmcSetCard(&mmc, &sdCard); }

void SocPXA::RemoveCard() {
    sdCardRemove(&sdCard);
    pxaMmcSetCard(&mmc, nullptr);
}

void SocPXA::DeviceTouch(bool down, int32_t x, int32_t y) {
    if (down) wm9712lSetPen(&codec, x, y);
    else wm9712lSetPen(&codec, -1, -1);
}
