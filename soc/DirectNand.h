// The raw NAND flash chip of the PXA boards: a 32 MiB small-page part (identification 0xEC, 0x75)
// of 65,536 pages of 528 bytes (512 data + 16 spare), 32 pages to an erase block, one column and
// two row address bytes, behind an 8-byte window on the static memory bus. Programming only
// clears bits, erasing sets a block to 0xFF; after each operation the chip is busy for a number of
// service ticks, shown on a ready/busy line (GPIO 79 on the boards).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/Savestate.h"

struct ArmCpu;
struct memBuffer;
struct pxaGpioState;

inline constexpr uint32_t kNandBase = 0x04000000, kNandWindowSize = 8;
inline constexpr uint32_t kNandPageSize = 528, kNandDataSize = 512, kNandHalfPage = 256;
inline constexpr uint32_t kNandPagesPerBlockShift = 5;
inline constexpr uint32_t kNandPages = 65536;
inline constexpr uint64_t kNandImageSize = uint64_t(kNandPages) * kNandPageSize;  // 0x2100000
inline constexpr unsigned kNandReadyPin = 79;
inline constexpr uint32_t kNandProgramTicks = 10, kNandEraseTicks = 100, kNandReadTicks = 1;

enum directNandStateCode : uint8_t {
    kNandIdle = 0,
    kNandIdent = 1,
    kNandProgramSetup = 2,
    kNandProgramData = 3,
    kNandEraseSetup = 4,
    kNandRead = 5,
    kNandStatus = 6,
};

// Called with the new ready level (0 busy, 1 ready).
using directNandReadyF = void (*)(void* context, bool ready);
// Starts the service tick that counts the busy time down (the DMA controller's kick).
using directNandStartF = void (*)(void* context, unsigned reason);

struct directNandState {
    ArmCpu* cpu;  // halted by a protocol error
    std::unique_ptr<uint8_t[]> image;  // kNandImageSize bytes
    uint32_t operations;               // completed programs and erases
    uint8_t* pageBuffer;               // kNandPageSize bytes of the SoC's memory buffer
    uint8_t state;
    uint8_t pointerMode;    // 0 first half, 1 second half, 2 spare area
    uint8_t addressCount;   // 254: read confirmed, 255: read streaming
    uint8_t address[8];
    uint32_t page;
    uint32_t dataIndex;
    uint32_t busyCount;     // service ticks
    struct {
        directNandReadyF function;
        void* context;
    } readyHooks[2];
    directNandStartF start;
    void* startContext;
};

inline constexpr uint8_t kNandAddressConfirmed = 254, kNandAddressStreaming = 255;

// With no image the chip starts erased. Prints the line and returns false for an image of the
// wrong size or a page buffer smaller than a page.
bool directNandInit(directNandState* chip, ArmCpu* cpu, const uint8_t* image, uint64_t imageSize,
                    memBuffer* pageBuffer);
void directNandSetReadyHook(directNandState* chip, unsigned index, directNandReadyF function, void* context);
void directNandSetStartHook(directNandState* chip, directNandStartF function, void* context);
// The boards' ready hook: drives GPIO 79 of the GPIO unit given as context.
void directNandReadyToGpio(void* gpio, bool ready);

bool directNandPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
// Starts a busy period; false after halting when the chip was already busy.
bool directNandBusy(directNandState* chip, uint32_t ticks);
// One service tick of the chip given as context (a step of the DMA controller's service tick);
// true while the chip is still busy afterwards.
bool directNandTick(void* chip);

// Writes the image to `path` through a temporary file; false (and one line) on failure.
bool directNandSaveImage(const directNandState& chip, const std::string& path);

inline constexpr uint32_t kChunkNand = 0x10060;
inline constexpr uint32_t kChunkNandWords = 6;
void directNandSave(const directNandState& chip, SavestateChunk* chunk);
// False (the chunk failed, the chip unchanged) for values the chip cannot hold.
bool directNandLoad(directNandState& chip, SavestateChunk* chunk);
