// The emulated handheld of quarvel-vexo: one SoC object owns the memory bus, the ARM core, the
// scheduler, the memory image, the savestate holders, the pen and key input rings, the audio
// and card state and the display dirty range. The front end and the system-call layer drive it
// through the 24 operations below and a few public members.
//
// SocGeneric<Concrete> (soc/SocGeneric.h) implements the first nine operations once for both
// boards; SocPV (soc/SocPV.h) and the PXA board implement the rest.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/Savestate.h"
#include "soc/MemBus.h"
#include "soc/Scheduler.h"

struct ArmCpu;
struct AudioQueue;
struct OsHookContext;
struct PaceHookInfo;
struct PatchDispatch;
struct SyscallDispatch;

// What the OS hooks learn about Palm OS; saved in the chunk "system state".
struct socSystemState {
    uint32_t uiInitialized;  // 0 or 1: the UI start-up has finished; a processor reset clears it
    uint32_t osVersion;     // 0xFFFFFFFF until known
};

struct socTouchEvent {
    uint8_t down;
    int32_t x;  // -1 for pen up
    int32_t y;
};

struct socKeyEvent {
    uint8_t down;
    uint32_t key;
};

// Key ids of the front end.
enum socKeyId : uint32_t {
    kKeyApp1 = 1,
    kKeyApp2 = 2,
    kKeyApp3 = 3,
    kKeyApp4 = 4,
    kKeyUp = 5,
    kKeyDown = 6,
    kKeyLeft = 7,
    kKeyRight = 8,
    kKeySelect = 9,
    kKeyPower = 10,
};

// 64 entries; a full ring overwrites its oldest entry.
template <typename Entry>
struct socRing {
    static constexpr uint8_t kSize = 64;
    Entry entries[kSize] = {};
    uint8_t write = 0;
    uint8_t count = 0;

    void Push(const Entry& entry) {
        entries[write] = entry;
        write = (write + 1) % kSize;
        if (count < kSize) ++count;
    }
    bool Empty() const { return count == 0; }
    const Entry& Oldest() const { return entries[(write + kSize - count) % kSize]; }
    Entry Pop() {
        Entry entry = Oldest();
        --count;
        return entry;
    }
};

struct socDisplayGeometry {
    uint16_t width;
    uint16_t height;
    uint16_t silkHeight;  // drawn by the front end below the display
    uint16_t density;     // dots per inch
};
// Display types 1-8; all 0 for another type.
socDisplayGeometry displayGeometryForType(uint32_t type);

// The scheduler events; the numbers are part of the savestate.
enum socEvent : unsigned {
    kEventTimer = 0,
    kEventRtc = 1,
    kEventLcd = 2,
    kEventI2s = 3,
    kEventAudio = 4,
    kEventService = 5,
    kEventInput = 6,
};
inline constexpr uint64_t kInputPeriodNs = 33333333;
inline constexpr uint64_t kAudioPeriodEnabledNs = 22573;
inline constexpr uint64_t kAudioPeriodDisabledNs = 68027;

class SoC : public memDisplayOwner {
public:
    SoC(const SoC&) = delete;
    SoC& operator=(const SoC&) = delete;
    virtual ~SoC();

    // Back to the state right after construction, keeping the audio flag, the inserted card
    // and a held key. The base marks the whole display dirty.
    virtual void Reset();
    // Runs up to `cycles` instructions at `rate` instructions per second; returns the count.
    virtual uint64_t Run(uint64_t cycles, uint64_t rate) = 0;
    // Runs until the native 68k core executes the trap word `marker`.
    virtual bool RunUntilMarker(uint16_t marker, uint64_t cycles, uint64_t rate) = 0;
    // Runs until the guest returns to 0xFFFFFFFC.
    virtual bool RunUntilBreak(uint64_t cycles, uint64_t rate) = 0;
    // Fills the savestate holder (SavestateBuffer()).
    virtual bool Save() = 0;
    // Restores a savestate; a refused one leaves the SoC as it was. Length 0 changes nothing.
    virtual bool Load(size_t length, const void* buffer) = 0;
    virtual void DumpMmu() = 0;
    // Holds a key for `milliseconds`.
    virtual void PressKey(uint32_t key, uint32_t milliseconds) = 0;
    virtual uint64_t GetTime() = 0;  // ns
    // width x height pixels of bytes R, G, B, 255, or null when nothing changed.
    virtual const uint32_t* GetFramebuffer(uint32_t& firstLine, uint32_t& lastLine) = 0;
    virtual void ClearDirty() = 0;
    virtual uint32_t GetDeviceKind() = 0;
    virtual uint32_t GetDisplayType() = 0;
    virtual void SuspendTimerIrqs(bool suspend) = 0;
    virtual bool IsDisplayEnabled() = 0;
    void OnFramebufferDirty() override = 0;
    virtual bool EnterIdle() = 0;
    virtual void WakeFromIdle() = 0;
    virtual void SetAudioQueue(AudioQueue* queue) = 0;
    virtual void UpdateAudioClock() = 0;
    virtual void UpdateAudioBackpressure() = 0;
    virtual void InsertCard() = 0;
    virtual void RemountCard() = 0;
    virtual void RemoveCard() = 0;

    // A pen-down entry, x clamped to 0..width and y to 0..height + silk-screen height.
    void PushTouchEvent(int32_t x, int32_t y);
    // Enabling with a queue attached empties the queue first.
    void SetAudioEnabled(bool enabled);
    // The main RAM's display watch (PXA LCD controller).
    bool WatchFramebuffer(uint32_t address, uint32_t size);
    // Dirty range := whole display, with the one-shot notification.
    void MarkWholeDisplayDirty();
    const Savestate& SavestateBuffer() const { return savestate; }

    memBus* bus;
    memRam* ram = nullptr;
    memRom* rom = nullptr;
    ArmCpu* cpu = nullptr;
    socSystemState systemState = {0, 0xFFFFFFFF};
    SyscallDispatch* syscallDispatch = nullptr;
    PaceHookInfo* paceHookInfo;
    PatchDispatch* patchDispatch;
    OsHookContext* osHooks = nullptr;
    memBuffer memoryImage;  // main RAM, then the 32 KiB sub-buffers; saved by the front end
    Savestate savestate;
    Savestate initialSnapshot;
    socRing<socTouchEvent> touchRing;
    socRing<socKeyEvent> keyRing;
    AudioQueue* audioQueue = nullptr;
    uint8_t idle = 0;
    uint8_t audioEnabled = 0;
    uint8_t audioBackpressure = 0;
    uint8_t penDown = 0;
    uint8_t cardInserted = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint16_t silkHeight = 0;
    uint16_t density = 0;
    uint64_t inputTicks = 0;
    uint64_t penDownTick = 0;
    uint32_t heldKey = 0;  // 0: none
    uint64_t heldKeyRelease = 0;
    char cardName[33] = {};
    uint32_t ramSize = 0;
    socScheduler scheduler;
    uint16_t lastMarker = 0;

protected:
    SoC();
};
