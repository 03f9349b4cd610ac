/*
 * Builds and runs the paravirtual board. The constructor rounds RAM to whole MiB, lays RAM and two
 * 32 KiB sub-buffers into one memory image, sets up the scheduler events, creates the core with
 * its patch and syscall hooks, maps RAM, ROM and each device context at its base, and last writes
 * the initial snapshot that Reset replays. SchedulerWork then routes fired events to the device
 * ticks, and savestates write and read the device chunks in kPvChunks order.
 */
#include "soc/SocPV.h"

#include <cstdio>
#include <cstdlib>

#include "common/Diagnostics.h"
#include "pace/PaceHooks.h"
#include "pace/PatchDispatch.h"
#include "pace/SyscallDispatch.h"

namespace {

// memoryImage holds RAM followed by two sub-buffers of this size: the vector page, then the
// palette.
constexpr uint32_t kSubBufferSize = 32 * 1024;
constexpr uint32_t kVectorPageSize = 256;
constexpr uint32_t kMainId = 0x4100A200;
constexpr uint64_t kTimerPeriodNs = 1000000;
constexpr uint64_t kRtcPeriodNs = 1000000000;
// Both the count the audio event is armed with and what SchedulerWork returns after each audio
// tick.
constexpr uint32_t kAudioFramesPerFiring = 128;
constexpr int kOsHookFamilyParavirtual = -2;

constexpr uint32_t kChunkPvIc = 0x1000, kChunkPvTimer = 0x1010, kChunkPvKeys = 0x1030, kChunkPvAudio = 0x1040, kChunkPvTouch = 0x1050,
                   kChunkPvStorage = 0x1060;
// ReadDeviceChunks picks these entries by position, so reordering them means reordering its
// readers too.
constexpr socChunkSpec kPvChunks[] = {
    {kChunkPvIc, "pvIc", 0, 3, false},         {kChunkPvTimer, "pvTimer", 0, 5, false},
    {kChunkPvDisplay, "pvDisplay", 0, 6, false}, {kChunkPvKeys, "pvKeys", 0, 5, false},
    {kChunkPvAudio, "pvAudio", 0, 4, false},   {kChunkPvTouch, "pvTouch", 0, 1, false},
    {kChunkPvStorage, "pvStorage", 0, 2, false},
};

void AddDevice(memBus* bus, uint32_t base, uint32_t size, memAccessF access, void* context) {
    if (!memBusAddRegion(bus, base, size, access, context)) DeviceConstructionFailed("cannot add device to MEM");
}

}  // namespace

SocPV::SocPV(uint32_t displayType, uint32_t requestedRamSize, const uint8_t* romImage,
             uint32_t romLength)
    : displayType(displayType) {
    constexpr uint64_t kMiB = 1u << 20;
    // Rounds up to whole MiB: a request of 5,000,000 bytes gives 5,242,880; zero stays zero.
    uint64_t roundedRam = (uint64_t(requestedRamSize) + kMiB - 1) / kMiB * kMiB;
    // The bound keeps RAM plus both sub-buffers within 32 bits, so the uint32_t cast of ramSize
    // below is exact.
    if (roundedRam > 0xFFFFFFFFull - 2 * kSubBufferSize ||
        !memBufferAlloc(&memoryImage, roundedRam + 2 * kSubBufferSize) ||
        !memBufferSub(&memoryImage, roundedRam, kSubBufferSize, &vectorPage) ||
        !memBufferSub(&memoryImage, roundedRam + kSubBufferSize, kSubBufferSize, &paletteBuffer)) {
        DeviceConstructionFailed("failed to allocate memory buffer");
    }
    ramSize = uint32_t(roundedRam);

    socSchedulerInit(&scheduler, this, SchedulerWork);
    scheduler.events[kEventTimer].period = kTimerPeriodNs;
    scheduler.events[kEventRtc].period = kRtcPeriodNs;
    scheduler.events[kEventInput].period = kInputPeriodNs;
    // Timer, RTC and input start armed with one period each; the audio event is armed by
    // UpdateAudioClock.
    socSchedulerArm(&scheduler, kEventTimer, 1);
    socSchedulerArm(&scheduler, kEventRtc, 1);
    socSchedulerArm(&scheduler, kEventInput, 1);
    // At this point audio is disabled and nothing holds back, so the audio event gets the disabled
    // period and a count of 128.
    UpdateAudioClock();

    // The core must exist before the patch dispatcher, the syscall dispatcher and the OS hooks are
    // wired to it.
    cpu = cpuCreate(kPvRomBase, bus, kMemModelMpu, 0, kMainId, patchDispatch, paceHookInfo,
                    &systemState.uiInitialized);
    patchDispatch->cpu = cpu;
    syscallDispatch = syscallDispatchNew(this);
    osHooks = osHooksInstall(patchDispatch, syscallDispatch, cpu, &systemState,
                             kOsHookFamilyParavirtual);

    ram = memBusAddRam(bus, this, kPvRamBase, ramSize, &memoryImage, true);
    memBusAddRam(bus, this, kPvVectorPage, kVectorPageSize, &vectorPage, false);
    rom = memBusAddRom(bus, kPvRomBase, romImage, romLength);
    // paceLocateAndPatch and romPatcherApply both work on the shadow copy, so both are skipped
    // without one.
    if (rom->shadow) {
        paceLocateAndPatch(paceHookInfo, kPvRomBase, rom->shadow.get(), romLength);
        romPatcherApply(rom->shadow.get(), romLength);
    }
    m68kTrapSkipEnabled = true;

    // An unknown display type gives 0 by 0, which leaves the RGBA buffer empty.
    socDisplayGeometry geometry = displayGeometryForType(displayType);
    width = geometry.width;
    height = geometry.height;
    silkHeight = geometry.silkHeight;
    density = geometry.density;

    // Device contexts are members whose addresses are registered with the bus; the interrupt
    // controller is set first because the later contexts store its address.
    ic = {0, 0, 0, cpu, this};
    AddDevice(bus, kPvIcBase, kPvIcSize, pvIcPrvMemAccessF, &ic);
    timer = {0, 0, 0, 0, &ic};
    AddDevice(bus, kPvTimerBase, kPvTimerSize, pvTimerPrvMemAccessF, &timer);
    uart1 = {nullptr, nullptr};
    AddDevice(bus, kPvUart1Base, kPvUartSize, pvUartPrvMemAccessF, &uart1);
    uart0 = {pvUartPrintToStderr, nullptr};
    AddDevice(bus, kPvUart0Base, kPvUartSize, pvUartPrvMemAccessF, &uart0);
    hypercall = {ramSize};
    // The hypercall device is reached through the CDP handler of coprocessor slot 0, not through
    // the bus.
    cpu->coprocSlots[0].cdpF = pvHypercallCdp;
    cpu->coprocSlots[0].userData = &hypercall;
    display = {0, 0, 0, width, height, density, paletteBuffer.data, ram, rom, this};
    AddDevice(bus, kPvDisplayBase, kPvDisplaySize, pvDisplayPrvMemAccessF, &display);
    keys = {{}, &ic};
    AddDevice(bus, kPvKeysBase, kPvKeysSize, pvKeysPrvMemAccessF, &keys);
    rtc = {uint32_t(hostTimeSeconds1904()), &ic};
    AddDevice(bus, kPvRtcBase, kPvRtcSize, pvRtcPrvMemAccessF, &rtc);
    audio = {0, 0, 0, 0, &ic, ram, rom, nullptr};
    AddDevice(bus, kPvAudioBase, kPvAudioSize, pvAudioPrvMemAccessF, &audio);
    touch = {0, &ic};
    AddDevice(bus, kPvTouchBase, kPvTouchSize, pvTouchPrvMemAccessF, &touch);
    sysctl = {ramSize, this};
    AddDevice(bus, kPvSysctlBase, kPvSysctlSize, pvSysctlPrvMemAccessF, &sysctl);
    storage = {0, 0, ram, rom, &ic};
    AddDevice(bus, kPvStorageBase, kPvStorageSize, pvStoragePrvMemAccessF, &storage);

    // One zeroed RGBA word per pixel, with the pixel count taken in 64 bits.
    rgba.reset(new uint32_t[uint64_t(width) * height]());

    // Must stay last: the snapshot captures every device in its start state, and Reset applies it.
    WriteInitialSnapshot();
}

SocPV::~SocPV() = default;

// Each case hands the fired event's count to the matching device tick and returns that tick's
// result, except audio, which always returns 128.
uint32_t SocPV::SchedulerWork(void* owner, unsigned event) {
    auto* soc = static_cast<SocPV*>(owner);
    uint32_t periods = soc->scheduler.events[event].count;
    switch (event) {
        case kEventTimer: return pvTimerTick(&soc->timer, periods);
        case kEventRtc: return pvRtcTick(&soc->rtc);
        case kEventAudio:
            pvAudioTick(&soc->audio, periods);
            return kAudioFramesPerFiring;
        case kEventInput: return soc->InputTick();
        default:
            // Only the constructor arms events, so this is a fault of ours: stop the event.
            std::fputs("invalid client type\n", stderr);
            return 0;
    }
}

const uint32_t* SocPV::GetFramebuffer(uint32_t& firstLine, uint32_t& lastLine) {
    // Null until something marked the display dirty; the render then covers the dirty range and
    // fills in the first and last lines.
    if (!framebufferNotified) return nullptr;
    return pvDisplayRender(&display, rgba.get(), dirtyLowest, dirtyHighest, firstLine, lastLine);
}

void SocPV::ClearDirty() {
    // Lowest above highest is the empty range; clearing the flag re-enables the one-shot
    // notification.
    dirtyLowest = 0xFFFFFFFF;
    dirtyHighest = 0;
    framebufferNotified = 0;
}

void SocPV::SuspendTimerIrqs(bool suspend) { pvTimerSuspendIrqs(&timer, suspend); }

// The timer's countdown becomes the sleep length in timer periods; 0 arms no timer wake-up.
bool SocPV::EnterIdle() { return SleepTimerEvent(timer.countdown); }

void SocPV::RequestIdle() {
    // Nothing changes when already idle or when an interrupt is pending.
    if (idle || !EnterIdle()) return;
    idle = 1;
    cpu->sleeping = 1;
    cpuPrvRecalcPendingFlags(cpu);
}

void SocPV::SetAudioQueue(AudioQueue* queue) {
    // Both pointers are kept: SetAudioEnabled empties audioQueue, and the audio device holds its
    // own copy.
    audioQueue = queue;
    audio.queue = queue;
}

void SocPV::UpdateAudioClock() {
    socSchedulerEvent& event = scheduler.events[kEventAudio];
    event.period = audioEnabled ? kAudioPeriodEnabledNs : kAudioPeriodDisabledNs;
    // Arming with 0 first, then with 128 (or 0 under back-pressure), so the new period takes
    // effect.
    socSchedulerArm(&scheduler, kEventAudio, 0);
    socSchedulerArm(&scheduler, kEventAudio, audioBackpressure ? 0 : kAudioFramesPerFiring);
}

void SocPV::UpdateAudioBackpressure() {
    // Back-pressure disarms the audio event; releasing it re-arms the event and ends the current
    // run slice.
    if (audioBackpressure) {
        socSchedulerArm(&scheduler, kEventAudio, 0);
        return;
    }
    socSchedulerArm(&scheduler, kEventAudio, kAudioFramesPerFiring);
    cpu->stopFlags |= kStopSlice;
}

void SocPV::InsertCard() { pvStorageSetPresent(&storage, true); }

void SocPV::RemoveCard() { pvStorageSetPresent(&storage, false); }

void SocPV::DeviceKey(uint32_t key, bool down) {
    if (down) pvKeysPress(&keys, key);
    else pvKeysRelease(&keys, key);
}

void SocPV::DeviceTouch(bool down, int32_t x, int32_t y) { pvTouchSet(&touch, down, x, y); }

// Used by LayOut to size the savestate and by CheckChunks to verify the required chunks before any
// state is taken.
std::span<const socChunkSpec> SocPV::DeviceChunks() { return kPvChunks; }

void SocPV::WriteDeviceChunks(Savestate& state) {
    pvIcSave(ic, state.GetChunk(kChunkPvIc, 0));
    pvTimerSave(timer, state.GetChunk(kChunkPvTimer, 0));
    pvDisplaySave(display, state.GetChunk(kChunkPvDisplay, 0));
    pvKeysSave(keys, state.GetChunk(kChunkPvKeys, 0));
    pvAudioSave(audio, state.GetChunk(kChunkPvAudio, 0));
    pvTouchSave(touch, state.GetChunk(kChunkPvTouch, 0));
    pvStorageSave(storage, state.GetChunk(kChunkPvStorage, 0));
}

bool SocPV::ReadDeviceChunks(SavestateLoader& loader) {
    struct Reader {
        const socChunkSpec& spec;
        bool (*load)(SocPV&, SavestateChunk*);
    };
    // Each reader pairs a kPvChunks entry with the load of the same device, in the order
    // WriteDeviceChunks writes them.
    const Reader readers[] = {
        {kPvChunks[0], [](SocPV& soc, SavestateChunk* c) { return pvIcLoad(soc.ic, c); }},
        {kPvChunks[1], [](SocPV& soc, SavestateChunk* c) { return pvTimerLoad(soc.timer, c); }},
        {kPvChunks[2], [](SocPV& soc, SavestateChunk* c) { return pvDisplayLoad(soc.display, c); }},
        {kPvChunks[3], [](SocPV& soc, SavestateChunk* c) { return pvKeysLoad(soc.keys, c); }},
        {kPvChunks[4], [](SocPV& soc, SavestateChunk* c) { return pvAudioLoad(soc.audio, c); }},
        {kPvChunks[5], [](SocPV& soc, SavestateChunk* c) { return pvTouchLoad(soc.touch, c); }},
        {kPvChunks[6], [](SocPV& soc, SavestateChunk* c) { return pvStorageLoad(soc.storage, c); }},
    };
    // Any device that refuses its chunk, or finds it cut short, refuses the whole restore.
    for (const Reader& reader : readers) {
        uint32_t version;
        SavestateChunk* c = loader.GetVersionedChunk(reader.spec.id, reader.spec.version, reader.spec.name, version);
        if (!c) return false;
        bool taken = reader.load(*this, c);
        // A short chunk is checked before the load's own answer so the message names the cause.
        if (c->Failed()) {
            std::fprintf(stderr, "failed to restore %s: savestate too short\n", reader.spec.name);
            return false;
        }
        if (!taken) return false;
    }
    // Only an injected system call suspends the timer's interrupts, and never deeper than its
    // nest levels; a larger count would silence the timer for good.
    if (timer.suspended > kSyscallMaxNest) {
        std::fputs("pvTimer: saved suspension count out of range\n", stderr);
        return false;
    }
    if (!pvIcSettle(&ic, &timer)) return false;
    if (loader.Failed()) return false;
    // The audio setting is the running program's, not the image's: re-arm the event when the
    // restored one is not the one UpdateAudioClock arms (its period, and the one count the tick
    // loops over or none under back-pressure). Re-arming moves its phase, so a fitting one is
    // kept as saved.
    const socSchedulerEvent& event = scheduler.events[kEventAudio];
    uint64_t period = audioEnabled ? kAudioPeriodEnabledNs : kAudioPeriodDisabledNs;
    // Example: with audio enabled and no back-pressure the expected event has period 22573 and
    // count 128; an image saved with audio off carries period 68027 and is re-armed.
    if (event.period != period || event.count != (audioBackpressure ? 0 : kAudioFramesPerFiring)) UpdateAudioClock();
    return true;
}
