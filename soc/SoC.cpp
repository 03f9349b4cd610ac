/*
 * Base SoC code shared by both boards: a display-geometry table, construction and teardown of the
 * owned parts, and the pen, audio-switch, dirty-range and framebuffer-watch helpers.
 */
#include "soc/SoC.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "common/Diagnostics.h"
#include "pace/PaceHooks.h"
#include "pace/PatchDispatch.h"
#include "pace/SyscallDispatch.h"
#include "soc/AudioQueue.h"
#include "vexo/CPU.h"

socDisplayGeometry displayGeometryForType(uint32_t type) {
    static constexpr socDisplayGeometry kGeometries[] = {
        {160, 160, 60, 72},   {160, 220, 0, 72},    {240, 240, 90, 108}, {240, 320, 0, 108},
        {320, 320, 120, 144}, {320, 480, 0, 144},   {480, 480, 180, 216}, {480, 720, 0, 216},
    };
    // Types outside 1..8 give all zeros; type 3 picks index 2, so 240 by 240 with a silk height of
    // 90 and density 108.
    if (type < 1 || type > 8) return {};
    return kGeometries[type - 1];
}

SoC::SoC() : bus(new (std::nothrow) memBus), paceHookInfo(new PaceHookInfo{}),
             patchDispatch(patchDispatchNew()) {
    // The bus comes from nothrow new, so a failed allocation is caught here instead of throwing.
    if (!bus) DeviceConstructionFailed("cannot alloc MEM");
    // No work callback yet; SocPV initialises the scheduler again with SchedulerWork.
    socSchedulerInit(&scheduler, this, nullptr);
}

SoC::~SoC() {
    osHooksFree(osHooks);
    syscallDispatchFree(syscallDispatch);
    cpuDestroy(cpu);
    patchDispatchFree(patchDispatch);
    delete paceHookInfo;
    delete bus;
    memBufferFree(&memoryImage);
}

void SoC::Reset() { MarkWholeDisplayDirty(); }

void SoC::MarkWholeDisplayDirty() {
    dirtyLowest = 0;
    dirtyHighest = 0xFFFFFFFF;
    // The flag makes the notification one-shot until ClearDirty clears it.
    if (!framebufferNotified) {
        framebufferNotified = 1;
        OnFramebufferDirty();
    }
}

void SoC::PushTouchEvent(int32_t x, int32_t y) {
    x = std::clamp<int32_t>(x, 0, width);
    // The bounds are inclusive, so y may reach height plus silk height, the strip below the
    // display.
    y = std::clamp<int32_t>(y, 0, height + silkHeight);
    touchRing.Push({1, x, y});
}

void SoC::SetAudioEnabled(bool enabled) {
    if (enabled && audioQueue) {
        std::lock_guard<std::mutex> lock(audioQueue->mutex);
        audioQueue->count = 0;
    }
    if (audioEnabled != uint8_t(enabled)) {
        audioEnabled = enabled;
        UpdateAudioClock();
    }
}

bool SoC::WatchFramebuffer(uint32_t address, uint32_t size) {
    return memRamWatchFramebuffer(ram, address, size);
}
