// The paravirtual devices of the Ostrel board: small register blocks defined by the emulator,
// 32-bit registers on the bus from 0x30000000 up. Each has its state record, its bus callback
// (memAccessF) and, where it has state, its savestate chunk beside it.
#pragma once

#include <cstdint>

#include "common/Savestate.h"
#include "soc/HostTime.h"
#include "soc/MemBus.h"

class SocPV;
struct ArmCpu;
struct AudioQueue;

// Interrupt lines.
enum pvIrqLine : unsigned {
    kPvLineTouch = 1,
    kPvLineRtc = 2,
    kPvLineKeys = 3,
    kPvLineTimer = 4,
    kPvLineAudioHalf = 6,
    kPvLineAudioEnd = 7,
    kPvLineStorage = 8,
};

// Bases and sizes on the bus.
inline constexpr uint32_t kPvIcBase = 0x30000000, kPvIcSize = 8;
inline constexpr uint32_t kPvUart0Base = 0x30000100, kPvUart1Base = 0x30000110, kPvUartSize = 4;
inline constexpr uint32_t kPvDisplayBase = 0x30000200, kPvDisplaySize = 20;
inline constexpr uint32_t kPvTouchBase = 0x30000300, kPvTouchSize = 4;
inline constexpr uint32_t kPvRtcBase = 0x30000400, kPvRtcSize = 8;
inline constexpr uint32_t kPvKeysBase = 0x30000500, kPvKeysSize = 20;
inline constexpr uint32_t kPvTimerBase = 0x30000600, kPvTimerSize = 12;
inline constexpr uint32_t kPvAudioBase = 0x30000700, kPvAudioSize = 12;
inline constexpr uint32_t kPvStorageBase = 0x30000800, kPvStorageSize = 12;
inline constexpr uint32_t kPvSysctlBase = 0x30000900, kPvSysctlSize = 8;

struct pvIcState {
    uint32_t mask;
    uint32_t pending;
    uint8_t output;  // the level last given to the core's IRQ input
    ArmCpu* cpu;
    SocPV* soc;
};
bool pvIcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pvIcSetLine(pvIcState* ic, unsigned line, bool level);
struct pvTimerState;
// After a restore: refuses a pending bit no device drives (false, after the line that says so)
// and derives the timer's line, the output and the core's IRQ input from the restored words. The
// other devices raise their line for one event until the guest acknowledges it, so the saved bit
// is their only record and stays.
bool pvIcSettle(pvIcState* ic, const pvTimerState* timer);

struct pvTimerState {
    uint64_t counter;    // ms
    uint32_t countdown;  // ms to the next interrupt, 0: none
    uint8_t fired;
    uint32_t suspended;  // count of SuspendTimerIrqs(true) not yet resumed
    pvIcState* ic;
};
bool pvTimerPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// `periods` whole milliseconds passed; returns the count to re-arm the timer event with.
uint32_t pvTimerTick(pvTimerState* timer, uint32_t periods);
void pvTimerSuspendIrqs(pvTimerState* timer, bool suspend);

struct pvUartState {
    void (*output)(uint8_t character, void* context);  // none: output dropped
    void* context;
};
bool pvUartPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pvUartPrintToStderr(uint8_t character, void* context);

struct pvRtcState {
    uint32_t seconds;  // since 1904-01-01, host local time
    pvIcState* ic;
};
bool pvRtcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
uint32_t pvRtcTick(pvRtcState* rtc);

struct pvKeysState {
    uint32_t words[5];  // word 0: the key mask
    pvIcState* ic;
};
bool pvKeysPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// Key ids 1-10 have a bit; any other id only raises the line when pressed.
uint32_t pvKeyBit(uint32_t key);
void pvKeysPress(pvKeysState* keys, uint32_t key);
void pvKeysRelease(pvKeysState* keys, uint32_t key);

struct pvTouchState {
    uint32_t word;  // y << 16 | x, 0xFFFFFFFF with the pen up
    pvIcState* ic;
};
bool pvTouchPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pvTouchSet(pvTouchState* touch, bool down, int32_t x, int32_t y);

struct pvSysctlState {
    uint32_t ramSize;
    SocPV* soc;
};
bool pvSysctlPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);

// CDP p0, 0, c0, c0, c0, 0 with the function number in R0; installed in coprocessor slot 0.
struct pvHypercallState {
    uint32_t ramSize;
};
bool pvHypercallCdp(ArmCpu* cpu, void* userData, bool two, uint8_t op1, uint8_t crd, uint8_t crn,
                    uint8_t crm, uint8_t op2);

struct pvDisplayState {
    uint32_t address;  // multiple of 4; 0: none
    uint32_t stride;   // bytes per line, multiple of 4
    uint8_t depth;     // 0-3: 1, 2, 4, 8 bits through the palette; 4: RGB565
    uint16_t width;
    uint16_t height;
    uint16_t density;
    uint8_t* palette;  // 256 x R, G, B, 255 in the memory image's second sub-buffer
    memRam* ram;
    memRom* rom;
    SocPV* soc;
};
bool pvDisplayPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pvDisplayUpdateWatch(pvDisplayState* display);
// Converts the dirty lines into `rgba` (width x height); null when nothing can be shown.
const uint32_t* pvDisplayRender(pvDisplayState* display, uint32_t* rgba, uint32_t dirtyLowest,
                                uint32_t dirtyHighest, uint32_t& firstLine, uint32_t& lastLine);

struct pvAudioState {
    uint8_t enabled;
    uint32_t address;   // multiple of 8
    uint32_t length;    // bytes, multiple of 8
    uint32_t position;  // frames of 4 bytes
    pvIcState* ic;
    memRam* ram;
    memRom* rom;
    AudioQueue* queue;  // none until the front end attaches one
};
bool pvAudioPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// `periods` audio periods passed; returns the count to re-arm the audio event with.
uint32_t pvAudioTick(pvAudioState* audio, uint32_t periods);

// Storage result codes.
enum : uint32_t {
    kPvStorageDone = 0,
    kPvStorageNoSector = 1,      // no card, or a sector beyond it
    kPvStorageBadReadBuffer = 4,
    kPvStorageWriteRefused = 5,
    kPvStorageBadWriteBuffer = 7,
};
struct pvStorageState {
    uint32_t bufferOrResult;
    uint8_t present;
    memRam* ram;
    memRom* rom;
    pvIcState* ic;
};
bool pvStoragePrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pvStorageSetPresent(pvStorageState* storage, bool present);

// Guest bytes [address, address + length) when they lie wholly in the main RAM or (if `orRom`)
// wholly in the ROM image as loaded; null otherwise.
uint8_t* pvGuestBytes(memRam* ram, const memRom* rom, uint32_t address, uint64_t length, bool orRom);

// Savestate chunks of the devices with state.
void pvIcSave(const pvIcState& ic, SavestateChunk* chunk);
bool pvIcLoad(pvIcState& ic, SavestateChunk* chunk);
void pvTimerSave(const pvTimerState& timer, SavestateChunk* chunk);
bool pvTimerLoad(pvTimerState& timer, SavestateChunk* chunk);
void pvDisplaySave(const pvDisplayState& display, SavestateChunk* chunk);
// False when the saved geometry is not the running display's.
// Chunk "pvDisplay": version, address, stride, depth, width, height, density.
inline constexpr uint32_t kChunkPvDisplay = 0x1020;
bool pvDisplayLoad(pvDisplayState& display, SavestateChunk* chunk);
void pvKeysSave(const pvKeysState& keys, SavestateChunk* chunk);
bool pvKeysLoad(pvKeysState& keys, SavestateChunk* chunk);
void pvAudioSave(const pvAudioState& audio, SavestateChunk* chunk);
bool pvAudioLoad(pvAudioState& audio, SavestateChunk* chunk);
void pvTouchSave(const pvTouchState& touch, SavestateChunk* chunk);
bool pvTouchLoad(pvTouchState& touch, SavestateChunk* chunk);
void pvStorageSave(const pvStorageState& storage, SavestateChunk* chunk);
bool pvStorageLoad(pvStorageState& storage, SavestateChunk* chunk);
