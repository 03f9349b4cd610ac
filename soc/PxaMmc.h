// The PXA MMC controller and the SD memory card behind it. The guest issues SD commands through
// CMD, ARGH/ARGL and CMDAT, reads the answer from RES and moves 512-byte blocks through RXFIFO
// and TXFIFO (by hand or by DMA requests 21 and 22). The card answers initialisation,
// identification, status and block commands and reads and writes sectors of the process's SD
// card image through two sector hooks. GPIO 10 is the card-detect line (0 = card present).
#pragma once

#include <cstdint>

#include "common/Savestate.h"

struct ArmCpu;
struct pxaDmaState;
struct pxaIcState;
struct pxaGpioState;

inline constexpr uint32_t kPxaMmcBase = 0x41100000, kPxaMmcSize = 0x1000;
inline constexpr unsigned kPxaMmcCardDetectPin = 10;
inline constexpr unsigned kPxaMmcDmaRx = 21, kPxaMmcDmaTx = 22;
inline constexpr uint32_t kSdHighCapacitySectors = 0x400000;  // more than this: high capacity

// Context-free sector hooks: false when the sector lies beyond the image.
using sdSectorReadF = bool (*)(uint32_t sector, uint8_t* destination);
using sdSectorWriteF = bool (*)(uint32_t sector, const uint8_t* source);

enum sdCardStateCode : uint8_t {
    kSdIdle = 0,
    kSdReady = 1,
    kSdIdent = 2,
    kSdStandby = 3,
    kSdTransfer = 4,
    kSdSending = 5,
    kSdReceiving = 6,
};

struct sdCardState {
    sdSectorReadF readSector;
    sdSectorWriteF writeSector;
    uint32_t sectors;
    uint8_t highCapacity;
    uint8_t state;
    uint8_t reserved;
    uint8_t busyCount;  // ACMD41 answers still busy
    uint16_t rca;
    uint16_t blockLength;  // 512, or 8 for the register buffer
    uint8_t nextIsAcmd;
    uint8_t appCmdPending;  // reported in the next R1
    uint8_t useImage;       // else the register buffer
    uint8_t multiBlock;
    uint8_t blockCountSet;  // by CMD23
    uint32_t acmd41Argument;
    uint32_t sector;
    uint32_t blockCount;
    uint8_t registerBuffer[8];  // the SCR for ACMD51
};

// A card's answer: nothing, 6 bytes (48 bits) or 17 bytes (136 bits), byte 0 the command index
// (0x3F for the R3 of ACMD41) and the last byte the CRC7 byte.
struct sdResponse {
    uint8_t length;
    uint8_t bytes[17];
};

void sdCardInit(sdCardState* card, sdSectorReadF read, sdSectorWriteF write);
// Insertion: the image's size, high capacity above 0x400000 sectors, idle.
void sdCardInsert(sdCardState* card, uint32_t sectors);
// Removal: busy count 20, everything else 0.
void sdCardRemove(sdCardState* card);
// Runs one command on the card. False when it stopped emulation (CMD6 in the transfer state).
bool sdCardExecute(sdCardState* card, ArmCpu* cpu, uint8_t command, uint32_t argument, sdResponse* response);
// Prints the rejection of a command and answers an R1 error (none for an unknown command).
enum class sdRejectReason { kUnknown, kState, kParameter };
void sdCardReject(sdCardState* card, uint8_t command, uint32_t argument, sdRejectReason reason, bool acmd,
                  sdResponse* response);
// CRC7 of the SD protocol (polynomial x^7 + x^3 + 1).
uint8_t sdCrc7(const uint8_t* bytes, unsigned length);

struct pxaMmcState {
    ArmCpu* cpu;  // halted by a command the model cannot follow
    pxaIcState* ic;
    pxaGpioState* gpio;  // card detect; none in a bare test
    pxaDmaState* dma;  // none in a bare test
    uint16_t argh, argl;
    uint16_t stat;
    uint16_t rdto;
    uint16_t blklen;
    uint16_t nob;
    uint8_t spi;
    uint8_t iMask;
    uint8_t iReg;
    uint8_t cmdat;
    uint8_t clkrt;
    uint8_t resto;
    uint8_t cmd;
    uint16_t response[8];
    uint8_t transferOngoing;
    uint8_t clockRunning;
    uint8_t commandPending;  // CMDAT written while the clock was stopped
    uint16_t bufferCount;
    uint16_t readIndex;
    uint8_t buffer[1024];
    sdCardState* card;  // none while no card is inserted
};

void pxaMmcInit(pxaMmcState* mmc, ArmCpu* cpu, pxaIcState* ic, pxaGpioState* gpio, pxaDmaState* dma);
bool pxaMmcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer);
void pxaMmcUpdate(pxaMmcState* mmc);
// Drives line 23 from I_REG and I_MASK, leaving the DMA requests alone (after a restore).
void pxaMmcDriveLine(pxaMmcState* mmc);
// Attaches a card (GPIO 10 low) or, with none, detaches it (GPIO 10 high).
void pxaMmcSetCard(pxaMmcState* mmc, sdCardState* card);

inline constexpr uint32_t kChunkPxaMmc = 0x100;
inline constexpr uint32_t kChunkPxaMmcWords = 268;
void pxaMmcSave(const pxaMmcState& mmc, SavestateChunk* chunk);
// False (the chunk failed, the controller unchanged) for values the controller cannot hold.
bool pxaMmcLoad(pxaMmcState& mmc, SavestateChunk* chunk);

inline constexpr uint32_t kChunkSdCard = 0x10070;
inline constexpr uint32_t kChunkSdCardWords = 10;
void sdCardSave(const sdCardState& card, SavestateChunk* chunk);
bool sdCardLoad(sdCardState& card, SavestateChunk* chunk);
