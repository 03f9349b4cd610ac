// The paravirtualised Ostrel board: an ARM core with the protection unit, ROM at 0x10000000,
// RAM at 0x20000000, the vector page at 0xFFFF0000 and eleven emulator-defined devices from
// 0x30000000 (soc/PvDevices.h).
#pragma once

#include <memory>
#include <span>

#include "soc/PvDevices.h"
#include "soc/SocGeneric.h"

inline constexpr uint32_t kPvRomBase = 0x10000000;
inline constexpr uint32_t kPvRamBase = 0x20000000;
inline constexpr uint32_t kPvVectorPage = 0xFFFF0000;

class SocPV final : public SocGeneric<SocPV> {
public:
    static constexpr uint8_t kMemModel = kMemModelMpu;
    static constexpr uint32_t kDeviceKind = 2;

    // The ROM image stays the caller's and must outlive the SoC. `ramSize` is rounded up to a
    // whole MiB.
    SocPV(uint32_t displayType, uint32_t ramSize, const uint8_t* romImage, uint32_t romLength);
    ~SocPV() override;

    const uint32_t* GetFramebuffer(uint32_t& firstLine, uint32_t& lastLine) override;
    void ClearDirty() override;
    uint32_t GetDeviceKind() override { return kDeviceKind; }
    uint32_t GetDisplayType() override { return displayType; }
    void SuspendTimerIrqs(bool suspend) override;
    bool IsDisplayEnabled() override { return true; }
    void OnFramebufferDirty() override {}
    bool EnterIdle() override;
    void SetAudioQueue(AudioQueue* queue) override;
    void UpdateAudioClock() override;
    void UpdateAudioBackpressure() override;
    void InsertCard() override;
    void RemountCard() override {}
    void RemoveCard() override;

    // The system control's idle request.
    void RequestIdle();

    // What SocGeneric needs of the board.
    static std::span<const socChunkSpec> DeviceChunks();
    void WriteDeviceChunks(Savestate& state);
    bool ReadDeviceChunks(SavestateLoader& loader);
    void DeviceKey(uint32_t key, bool down);
    void DeviceTouch(bool down, int32_t x, int32_t y);

    pvIcState ic = {};
    pvTimerState timer = {};
    pvUartState uart0 = {};
    pvUartState uart1 = {};
    pvRtcState rtc = {};
    pvKeysState keys = {};
    pvTouchState touch = {};
    pvSysctlState sysctl = {};
    pvHypercallState hypercall = {};
    pvDisplayState display = {};
    pvAudioState audio = {};
    pvStorageState storage = {};

private:
    static uint32_t SchedulerWork(void* owner, unsigned event);

    uint32_t displayType;
    memBuffer vectorPage = {};  // the image's first 32 KiB sub-buffer
    memBuffer paletteBuffer = {};  // the second
    std::unique_ptr<uint32_t[]> rgba;
};
