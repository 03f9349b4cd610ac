/*
 * Emulates the PXA MMC controller together with the SD card behind it. A CMDAT write starts a
 * command, at once if the clock runs and otherwise on START_CLOCK. RunCommand passes the command
 * to sdCardExecute, checks the reply length against CMDAT's response type, fills RES and, for a
 * data command, starts the transfer. Reads pull one block at a time through readSector into buffer
 * and out of RXFIFO byte by byte; writes collect blklen bytes from TXFIFO and hand them to
 * writeSector. pxaMmcUpdate rebuilds I_REG after each step and routes FIFO requests to DMA or to
 * the interrupt line.
 */
#include "soc/PxaMmc.h"

#include <cstdio>
#include <cstring>

#include "soc/PxaAccess.h"
#include "soc/PxaDma.h"
#include "soc/PxaGpio.h"
#include "soc/PxaIc.h"
#include "vexo/CPU.h"

namespace {

// STAT bits.
constexpr uint16_t kStatReadTimeout = 1u << 0, kStatResponseTimeout = 1u << 1, kStatWriteCrcError = 1u << 2,
                   kStatReadCrcError = 1u << 3, kStatResponseCrcError = 1u << 5, kStatXmitEmpty = 1u << 6,
                   kStatRecvFull = 1u << 7, kStatClockOn = 1u << 8, kStatDataDone = 1u << 11,
                   kStatProgramDone = 1u << 12, kStatEndCmdRes = 1u << 13;
// CMDAT bits.
constexpr uint8_t kCmdatData = 1u << 2, kCmdatWrite = 1u << 3, kCmdatDma = 1u << 7;
// I_REG bits.
constexpr uint8_t kIregClockOff = 1u << 4, kIregRxRequest = 1u << 5, kIregTxRequest = 1u << 6;

// Card status bits of an R1.
constexpr uint32_t kOutOfRange = 1u << 31, kIllegalCommand = 1u << 22, kReadyForData = 1u << 8,
                   kAppCmd = 1u << 5;

// Number of ACMD41 polls with a nonzero voltage window that report busy before the card may become
// ready. CMD0 and card removal restore it.
constexpr uint8_t kAcmd41Busy = 20;

// Builds the R1 status word: the error bits, the card state in bits 9-12 and READY_FOR_DATA, which
// is always set. APP_CMD appears only when Acmd41 left appCmdPending set, and reading it here
// clears the flag, so it shows in one response.
uint32_t CardStatus(sdCardState* card, uint32_t errors) {
    uint32_t status = errors | uint32_t(card->state & 0xF) << 9 | kReadyForData;
    if (card->appCmdPending) status |= kAppCmd;
    card->appCmdPending = 0;
    return status;
}

// Produces 6 bytes: the command byte, the payload most significant byte first, and the CRC7 of
// those five bytes shifted left with the end bit 1.
void Respond48(sdResponse* response, uint8_t first, uint32_t payload) {
    response->length = 6;
    response->bytes[0] = first;
    for (unsigned i = 0; i < 4; ++i) response->bytes[1 + i] = uint8_t(payload >> (24 - 8 * i));
    response->bytes[5] = uint8_t(sdCrc7(response->bytes, 5) << 1 | 1);
}

void RespondR1(sdCardState* card, sdResponse* response, uint8_t command, uint32_t errors = 0) {
    Respond48(response, command, CardStatus(card, errors));
}

// Produces the 17-byte long reply, with the CRC7 computed over the first 16 bytes.
void Respond136(sdResponse* response, uint8_t command, const uint8_t (&payload)[15]) {
    response->length = 17;
    response->bytes[0] = command;
    std::memcpy(response->bytes + 1, payload, 15);
    response->bytes[16] = uint8_t(sdCrc7(response->bytes, 16) << 1 | 1);
}

// Every card answers with this same fixed identification payload.
void RespondCid(sdResponse* response, uint8_t command) {
    static constexpr uint8_t kCid[15] = {'K',  'w',  't',  0x20, 0x76, 0x53, 0x44, 0x20,
                                         0x20, 0x00, 0x00, 0x4A, 0xEC, 0x03, 0x14};
    Respond136(response, command, kCid);
}

// A high-capacity card gets a version-2 CSD, whose C_SIZE counts 1024-sector units rounded up,
// minus one. For example, 2,000,000 sectors give ceil(1953.125) - 1 = 1953.
void RespondCsd(const sdCardState* card, sdResponse* response, uint8_t command) {
    uint64_t sectors = card->sectors;
    if (card->highCapacity) {
        uint32_t cSize = uint32_t((sectors + 1023) / 1024 - 1);
        const uint8_t csd[15] = {0x40,
                                 0x0E,
                                 0x00,
                                 0x5A,
                                 0x5B,
                                 0x59,
                                 0x00,
                                 uint8_t((cSize >> 16) & 0x3F),
                                 uint8_t(cSize >> 8),
                                 uint8_t(cSize),
                                 0x0F,
                                 0x80,
                                 0x0A,
                                 0x40,
                                 0x00};
        Respond136(response, command, csd);
        return;
    }
    unsigned i = 2;
    while ((sectors + (uint64_t(1) << i) - 1) >> i > 4096) ++i;
    uint32_t cSize = uint32_t(((sectors + (uint64_t(1) << i) - 1) >> i) - 1);
    unsigned cSizeMult = i - 2 < 7 ? i - 2 : 7;
    unsigned readBlLen = 9 + (i - 2 - cSizeMult);
    if (readBlLen > 10) {
        std::fprintf(stderr, "card too big to be a CSD v1 card\n");
        cSize = 0;
    }
    // READ_BL_LEN itself stays as computed; only the size field is given up.
    const uint8_t csd[15] = {0x00,
                             0x0E,
                             0x00,
                             0x5A,
                             0x5B,
                             uint8_t(0x50 | (readBlLen & 0xF)),
                             uint8_t(0x80 | ((cSize >> 10) & 3)),
                             uint8_t(cSize >> 2),
                             uint8_t((cSize & 3) << 6 | 0x2D),
                             uint8_t(0xD8 | (cSizeMult >> 1)),
                             uint8_t((cSizeMult & 1) << 7 | 0x0F),
                             0x80,
                             uint8_t(0x08 | ((readBlLen >> 2) & 3)),
                             uint8_t((readBlLen & 3) << 6),
                             0x00};
    Respond136(response, command, csd);
}

// An argument with a nonzero voltage window is remembered on the first poll, and each later poll
// must repeat it exactly. The first 20 polls report busy, with OCR bit 31 clear. After that the
// card goes ready if the host set bit 30, reporting CCS for a high-capacity card, or if the card
// is standard capacity. A high-capacity card polled without bit 30 stays idle. A zero window is
// accepted only before any nonzero one.
void Acmd41(sdCardState* card, uint32_t argument, sdResponse* response) {
    uint32_t ocr = 0x00FF8000;
    if (argument & 0xFFFFFF) {
        if (card->acmd41Argument == 0) {
            card->acmd41Argument = argument;
        } else if (card->acmd41Argument != argument) {
            sdCardReject(card, 41, argument, sdRejectReason::kParameter, true, response);
            return;
        }
        if (card->busyCount) {
            --card->busyCount;
        } else if (argument & 0x40000000) {
            card->state = kSdReady;
            ocr |= 0x80000000u | (card->highCapacity ? 0x40000000u : 0);
        } else if (!card->highCapacity) {
            card->state = kSdReady;
            ocr |= 0x80000000u;
        } else {
            std::fprintf(stderr, "HC card refusing to init without host-signalled support\n");
        }
    } else if (card->acmd41Argument) {
        sdCardReject(card, 41, argument, sdRejectReason::kParameter, true, response);
        return;
    }
    card->appCmdPending = 1;
    // The R3 carries no CRC: its check bits read as all ones.
    response->length = 6;
    response->bytes[0] = 0x3F;
    for (unsigned i = 0; i < 4; ++i) response->bytes[1 + i] = uint8_t(ocr >> (24 - 8 * i));
    response->bytes[5] = 0xFF;
}

// After each block: a CMD23 count runs down to the end of the transfer; a multi-block transfer
// moves to the next sector; a single block ends it.
void AdvanceCard(sdCardState* card) {
    if (card->blockCountSet) {
        if (--card->blockCount == 0) {
            card->blockCountSet = 0;
            card->multiBlock = 0;
            card->state = kSdTransfer;
        } else {
            ++card->sector;
        }
    } else if (card->multiBlock) {
        ++card->sector;
    } else {
        card->state = kSdTransfer;
    }
}

}  // namespace

// Computes CRC-7 bit by bit, most significant bit first, from zero, with feedback 0x09 (x^7 + x^3
// + 1). For the bytes 0x40 00 00 00 00, the CRC is 0x4A, so the final byte becomes 0x95.
uint8_t sdCrc7(const uint8_t* bytes, unsigned length) {
    uint8_t crc = 0;
    for (unsigned n = 0; n < length; ++n) {
        for (int bit = 7; bit >= 0; --bit) {
            bool feedback = ((crc >> 6) ^ (bytes[n] >> bit)) & 1;
            crc = uint8_t((crc << 1) & 0x7F);
            if (feedback) crc ^= 0x09;
        }
    }
    return crc;
}

// Zeroes the whole card except the two sector callbacks, which leaves no sectors, state 0 and RCA
// 0.
void sdCardInit(sdCardState* card, sdSectorReadF read, sdSectorWriteF write) {
    *card = sdCardState{};
    card->readSector = read;
    card->writeSector = write;
    card->busyCount = kAcmd41Busy;
}

// Starts from a removed card, so an insert always resets the protocol state. The card is
// high-capacity only above kSdHighCapacitySectors.
void sdCardInsert(sdCardState* card, uint32_t sectors) {
    sdCardRemove(card);
    card->sectors = sectors;
    card->highCapacity = sectors > kSdHighCapacitySectors;
}

void sdCardRemove(sdCardState* card) { sdCardInit(card, card->readSector, card->writeSector); }

// An unknown command gets no reply (length 0), which RunCommand then counts as a timeout. A wrong
// state gets an R1 with ILLEGAL_COMMAND, and a bad argument an R1 with OUT_OF_RANGE. None of these
// changes the card state.
void sdCardReject(sdCardState* card, uint8_t command, uint32_t argument, sdRejectReason reason, bool acmd,
                  sdResponse* response) {
    std::fprintf(stderr, "Rejecting %sCMD%u(0x%08lx)\n", acmd ? "A" : "", command,
                 static_cast<unsigned long>(argument));
    switch (reason) {
        case sdRejectReason::kUnknown:
            std::fprintf(stderr, " -> unknown command\n");
            response->length = 0;
            break;
        case sdRejectReason::kState:
            std::fprintf(stderr, " -> invalid in current state %u\n", card->state);
            RespondR1(card, response, command, kIllegalCommand);
            break;
        case sdRejectReason::kParameter:
            std::fprintf(stderr, " -> parameter is unacceptable\n");
            RespondR1(card, response, command, kOutOfRange);
            break;
    }
}

// Returns false only for CMD6 outside the application set. Every other command, including a
// rejected one, returns true with the reply in response. nextIsAcmd is consumed on entry, so only
// the command right after CMD55 counts as an application command.
bool sdCardExecute(sdCardState* card, ArmCpu* cpu, uint8_t command, uint32_t argument, sdResponse* response) {
    response->length = 0;
    bool acmd = card->nextIsAcmd;
    card->nextIsAcmd = 0;
    uint8_t state = card->state;
    auto reject = [&](sdRejectReason reason) {
        sdCardReject(card, command, argument, reason, acmd, response);
        return true;
    };
    switch (command) {
        // CMD0 resets the identification state and sends no reply.
        case 0:
            card->state = kSdIdle;
            card->rca = 0;
            card->appCmdPending = 0;
            card->busyCount = kAcmd41Busy;
            card->acmd41Argument = 0;
            return true;
        case 2:
            if (state != kSdReady) return reject(sdRejectReason::kState);
            card->state = kSdIdent;
            RespondCid(response, command);
            return true;
        case 3: {
            if (state != kSdIdent && state != kSdStandby) return reject(sdRejectReason::kState);
            card->state = kSdStandby;
            card->rca = 3;
            uint32_t status = CardStatus(card, 0);
            Respond48(response, command, uint32_t(card->rca) << 16 | (status & 0xFFFF));
            return true;
        }
        case 6:
            if (state != kSdTransfer) return reject(sdRejectReason::kState);
            if (acmd) {
                RespondR1(card, response, command);  // the bus width changes nothing here
                return true;
            }
            card->state = kSdSending;
            if (cpu) {
                cpuHalt(cpu, "CMD6 not implemented");
            } else {
                std::fprintf(stderr, "CMD6 not implemented\n");
            }
            return false;
        // In standby, CMD7 selects the card only when the RCA matches; otherwise it stays in
        // standby but still answers. From transfer, sending or state 7, a different RCA deselects
        // the card back to standby. Any other case, such as the card's own RCA while in transfer,
        // is rejected.
        case 7: {
            bool ours = (argument >> 16) == card->rca;
            if (state == kSdStandby) {
                if (ours) card->state = kSdTransfer;
            } else if ((state == kSdTransfer || state == kSdSending || state == 7) && !ours) {
                card->state = kSdStandby;
            } else {
                return reject(sdRejectReason::kState);
            }
            RespondR1(card, response, command);
            return true;
        }
        case 8:
            if (state != kSdIdle) return reject(sdRejectReason::kState);
            // The argument must be within 0x100-0x1FF, and the reply echoes it. For example, 0x1AA
            // comes back as 0x1AA.
            if (argument < 0x100 || argument > 0x1FF) return reject(sdRejectReason::kParameter);
            Respond48(response, command, 0x100 | (argument & 0xFF));
            return true;
        case 9:
        case 10:
            if (state != kSdStandby) return reject(sdRejectReason::kState);
            if (command == 9) {
                RespondCsd(card, response, command);
            } else {
                RespondCid(response, command);
            }
            return true;
        case 12:
            if (state != kSdSending && state != kSdReceiving) return reject(sdRejectReason::kState);
            card->state = kSdTransfer;
            RespondR1(card, response, command);
            return true;
        case 13:
            if (acmd) return reject(sdRejectReason::kUnknown);
            // Status is accepted in standby and in every state up to 8.
            if (state < kSdStandby || state > 8) return reject(sdRejectReason::kState);
            RespondR1(card, response, command);
            return true;
        case 16:
            if (acmd) return reject(sdRejectReason::kUnknown);
            if (state != kSdTransfer) return reject(sdRejectReason::kState);
            if (argument != 512) {
                std::fprintf(stderr, "WE ONLY SUPPORT 512-byte xfers for vSD\n");
                return reject(sdRejectReason::kParameter);
            }
            RespondR1(card, response, command);
            return true;
        case 17:
        case 18:
        case 24:
        case 25: {
            if (acmd) return reject(sdRejectReason::kUnknown);
            if (state != kSdTransfer) return reject(sdRejectReason::kState);
            // A standard-capacity card takes byte addresses, which must be multiples of 512; for
            // example, 0x4000 becomes sector 32. A high-capacity card takes the sector number
            // directly. A single-block command discards any CMD23 count.
            uint32_t sector = argument;
            if (!card->highCapacity) {
                if (argument % 512) return reject(sdRejectReason::kParameter);
                sector = argument / 512;
            }
            card->sector = sector;
            card->blockLength = 512;
            card->useImage = 1;
            card->multiBlock = command == 18 || command == 25;
            if (!card->multiBlock) {
                card->blockCountSet = 0;
                card->blockCount = 0;
            }
            card->state = command < 24 ? kSdSending : kSdReceiving;
            RespondR1(card, response, command);
            return true;
        }
        case 23:
            if (state != kSdTransfer) return reject(sdRejectReason::kState);
            // A nonzero CMD23 argument arms a block count for the next multi-block transfer, and 0
            // clears it. ACMD23 is acknowledged without effect.
            if (!acmd) {
                card->blockCount = argument;
                card->blockCountSet = argument != 0;
            }
            RespondR1(card, response, command);
            return true;
        case 41:
            if (!acmd) return reject(sdRejectReason::kUnknown);
            if (state != kSdIdle) return reject(sdRejectReason::kState);
            Acmd41(card, argument, response);
            return true;
        case 51: {
            if (!acmd) return reject(sdRejectReason::kUnknown);
            if (state != kSdTransfer) return reject(sdRejectReason::kState);
            // The 8-byte SCR is placed in registerBuffer. With useImage clear, ReadBlock serves
            // the next block from registerBuffer instead of the image.
            const uint8_t scr[8] = {uint8_t(1 + card->highCapacity), 0x05, 0x00, 0x03, 0, 0, 0, 0};
            std::memcpy(card->registerBuffer, scr, sizeof scr);
            card->blockLength = 8;
            card->useImage = 0;
            card->multiBlock = 0;
            card->state = kSdSending;
            RespondR1(card, response, command);
            return true;
        }
        case 55:
            // Rejects every state below standby other than idle. In idle the RCA is still 0, so
            // the argument's upper half must be 0.
            if (state != kSdIdle && state < kSdStandby) return reject(sdRejectReason::kState);
            if ((argument >> 16) != card->rca) return reject(sdRejectReason::kParameter);
            card->nextIsAcmd = 1;
            card->appCmdPending = 0;
            RespondR1(card, response, command, kAppCmd);
            return true;
        default:
            return reject(sdRejectReason::kUnknown);
    }
}

namespace {

// Loads one block into buffer and decrements nob. Each error sets a STAT bit and returns without
// touching nob or the FIFO counters. A register block, such as the SCR, returns the card to
// transfer before AdvanceCard runs.
void ReadBlock(pxaMmcState* mmc) {
    if (!mmc->transferOngoing) {
        std::fprintf(stderr, "Cannot read block if no xfer ongoing\n");
        return;
    }
    sdCardState* card = mmc->card;
    if (!card || card->state != kSdSending) {
        std::fprintf(stderr, "transfer from card impossible not in data stage\n");
        mmc->stat |= kStatReadTimeout;
        return;
    }
    if (mmc->blklen != card->blockLength) {
        std::fprintf(stderr, "transfer from card impossible with wrong block size\n");
        mmc->stat |= kStatReadCrcError;
        return;
    }
    if (card->useImage) {
        if (!card->readSector || !card->readSector(card->sector, mmc->buffer)) {
            std::fprintf(stderr, "failed to read SD backing store sec %lu\n", static_cast<unsigned long>(card->sector));
            mmc->stat |= kStatReadTimeout;
            return;
        }
    } else {
        std::memcpy(mmc->buffer, card->registerBuffer, sizeof card->registerBuffer);
        card->state = kSdTransfer;
    }
    AdvanceCard(card);
    --mmc->nob;
    mmc->readIndex = 0;
    mmc->bufferCount = mmc->blklen;
}

// CMDAT bits 0-1 choose the expected reply: type 0 expects none, types 1 and 3 expect 48 bits, and
// type 2 expects 136. A mismatch reports a response timeout and ends the command. Without a card,
// the reply stays empty, so only type 0 succeeds. When sdCardExecute fails, nothing but I_REG is
// refreshed.
void RunCommand(pxaMmcState* mmc) {
    mmc->commandPending = 0;
    sdResponse response{};
    if (mmc->card) {
        uint32_t argument = uint32_t(mmc->argh) << 16 | mmc->argl;
        if (!sdCardExecute(mmc->card, mmc->cpu, mmc->cmd & 0x3F, argument, &response)) {
            pxaMmcUpdate(mmc);
            return;
        }
    }
    static constexpr unsigned kExpectedBits[4] = {0, 48, 136, 48};
    unsigned type = mmc->cmdat & 3;
    unsigned expected = kExpectedBits[type];
    unsigned got = response.length == 0 ? 0 : response.length == 6 ? 48 : 136;
    if (got != expected) {
        if (got == 0) {
            std::fprintf(stderr, "Got no reply, when %u bits were expected\n", expected);
        } else if (got == 48) {
            std::fprintf(stderr, "Got a 48-bit reply with, when %u bits were expected\n", expected);
        } else {
            std::fprintf(stderr, "Got a 136-bit reply reply, when %u bits were expected\n", expected);
        }
        mmc->stat |= kStatResponseTimeout | kStatProgramDone | kStatEndCmdRes;
        pxaMmcUpdate(mmc);
        return;
    }
    // Types 1 and 2 check the CRC byte. Type 3 skips the check, since the R3 reply carries all
    // ones there.
    if (type == 1 || type == 2) {
        unsigned covered = type == 1 ? 5 : 16;
        mmc->stat |= kStatEndCmdRes;
        if (uint8_t(sdCrc7(response.bytes, covered) << 1 | 1) != response.bytes[covered]) {
            mmc->stat |= kStatResponseCrcError;
        }
    } else if (type == 3) {
        mmc->stat |= kStatEndCmdRes;
    }
    if (got) {
        // The controller drops the CRC byte; past the answer, RES repeats its last word.
        unsigned words = got == 48 ? 3 : 8;
        // With the CRC byte zeroed, the third RES word holds the last status byte over a zero
        // byte.
        if (got == 48) response.bytes[5] = 0;
        for (unsigned i = 0; i < 8; ++i) {
            unsigned w = i < words ? i : words - 1;
            mmc->response[i] = uint16_t(response.bytes[2 * w] << 8 | response.bytes[2 * w + 1]);
        }
    }
    if (mmc->cmdat & kCmdatData) {
        mmc->bufferCount = 0;
        mmc->readIndex = 0;
        // A zero block length or block count starts no transfer, yet the command still reports
        // program done.
        if (mmc->blklen == 0 || mmc->nob == 0) {
            std::fprintf(stderr, "MMC xfer cannot start with zero length (%u B x %u)\n", mmc->blklen, mmc->nob);
        } else {
            mmc->transferOngoing = 1;
            if (mmc->cmdat & kCmdatWrite) {
                // The command completes with the data the guest writes into TXFIFO.
                pxaMmcUpdate(mmc);
                return;
            }
            // Reads the first block right away so RXFIFO has data before the guest polls it.
            ReadBlock(mmc);
        }
    }
    mmc->stat |= kStatProgramDone;
    pxaMmcUpdate(mmc);
}

// Each 32-bit read returns one byte. Draining a block fetches the next one while nob is nonzero;
// otherwise the read sets data done and ends the transfer. Reading an empty FIFO fails the bus
// access.
bool ReadRxFifo(pxaMmcState* mmc, uint32_t& value) {
    if (mmc->readIndex >= mmc->bufferCount) {
        std::fprintf(stderr, "MMC unit fifo empty at read\n");
        return false;
    }
    value = mmc->buffer[mmc->readIndex++];
    if (mmc->readIndex == mmc->bufferCount) {
        mmc->bufferCount = 0;
        mmc->readIndex = 0;
        if (mmc->nob) {
            ReadBlock(mmc);
        } else {
            mmc->stat |= kStatDataDone;
            mmc->transferOngoing = 0;
        }
    }
    pxaMmcUpdate(mmc);
    return true;
}

// Each write takes one byte, and a block is sent once blklen bytes have arrived. On any error,
// bufferCount stays at blklen, so further writes fail as over-full until CMDAT starts a new
// command.
bool WriteTxFifo(pxaMmcState* mmc, uint8_t byte) {
    if (mmc->bufferCount >= mmc->blklen) {
        std::fprintf(stderr, "Cannot write over-full fifo\n");
        return false;
    }
    mmc->buffer[mmc->bufferCount++] = byte;
    if (mmc->bufferCount == mmc->blklen) {
        sdCardState* card = mmc->card;
        if (!mmc->transferOngoing) {
            std::fprintf(stderr, "Cannot write block if no xfer ongoing\n");
            pxaMmcUpdate(mmc);
            return false;
        }
        if (!card || card->state != kSdReceiving) {
            std::fprintf(stderr, "transfer to card impossible not in rcv stage\n");
            mmc->stat |= kStatWriteCrcError;
        } else if (mmc->blklen != card->blockLength) {
            std::fprintf(stderr, "transfer to card impossible with wrong block size\n");
            mmc->stat |= kStatWriteCrcError;
        } else if (!card->useImage) {
            std::fprintf(stderr, "unexpected data write\n");
            mmc->stat |= kStatWriteCrcError;
        } else if (!card->writeSector || !card->writeSector(card->sector, mmc->buffer)) {
            std::fprintf(stderr, "failed to write SD backing store sec %lu\n",
                         static_cast<unsigned long>(card->sector));
            mmc->stat |= kStatWriteCrcError;
        } else {
            AdvanceCard(card);
            mmc->bufferCount = 0;
            if (--mmc->nob == 0) {
                mmc->stat |= kStatDataDone | kStatProgramDone;
                mmc->transferOngoing = 0;
            }
        }
    }
    pxaMmcUpdate(mmc);
    return true;
}

}  // namespace

// The card-detect input starts high, which matches what pxaMmcSetCard drives when no card is
// present.
void pxaMmcInit(pxaMmcState* mmc, ArmCpu* cpu, pxaIcState* ic, pxaGpioState* gpio, pxaDmaState* dma) {
    *mmc = pxaMmcState{};
    mmc->cpu = cpu;
    mmc->ic = ic;
    mmc->gpio = gpio;
    mmc->dma = dma;
    mmc->stat = 0x40;
    mmc->iMask = 0x7F;
    mmc->cmdat = 0x80;
    mmc->resto = 0x40;
    mmc->cmd = 0x40;
    if (gpio) pxaGpioSetInput(gpio, kPxaMmcCardDetectPin, true);
}

void pxaMmcSetCard(pxaMmcState* mmc, sdCardState* card) {
    mmc->card = card;
    if (mmc->gpio) pxaGpioSetInput(mmc->gpio, kPxaMmcCardDetectPin, card == nullptr);
}

// I_REG bits 0-2 mirror STAT bits 11-13; for example, program done (bit 12) shows as I_REG bit 1.
// The RX and TX request bits stay set until an I_REG read or a CMDAT write clears them, and this
// function raises them again while data is still owed. With DMA enabled in CMDAT, the requests go
// to DMA and are kept off the interrupt line.
void pxaMmcUpdate(pxaMmcState* mmc) {
    uint8_t iReg = uint8_t((mmc->iReg & (kIregRxRequest | kIregTxRequest)) | ((mmc->stat >> 11) & 7));
    if (!mmc->clockRunning) iReg |= kIregClockOff;
    if (mmc->cmdat & kCmdatData) {
        if (mmc->cmdat & kCmdatWrite) {
            if (mmc->nob) {
                mmc->stat |= kStatXmitEmpty;
                iReg |= kIregTxRequest;
            }
        } else if (mmc->nob || mmc->bufferCount) {
            mmc->stat |= kStatRecvFull;
            iReg |= kIregRxRequest;
        }
    }
    mmc->iReg = iReg;
    uint8_t pending = iReg & ~mmc->iMask & 0x7F;
    if (mmc->cmdat & kCmdatDma) {
        if (mmc->dma) {
            pxaDmaRequest(mmc->dma, kPxaMmcDmaRx, iReg & kIregRxRequest);
            pxaDmaRequest(mmc->dma, kPxaMmcDmaTx, iReg & kIregTxRequest);
        }
        pending &= uint8_t(~(kIregRxRequest | kIregTxRequest));
    }
    if (mmc->ic) pxaIcSetLine(mmc->ic, kPxaLineMmc, pending != 0);
}

// Computes the same pending mask as pxaMmcUpdate but without rebuilding I_REG, so a restored I_REG
// is driven as saved.
void pxaMmcDriveLine(pxaMmcState* mmc) {
    uint8_t pending = mmc->iReg & ~mmc->iMask & 0x7F;
    if (mmc->cmdat & kCmdatDma) pending &= uint8_t(~(kIregRxRequest | kIregTxRequest));
    if (mmc->ic) pxaIcSetLine(mmc->ic, kPxaLineMmc, pending != 0);
}

bool pxaMmcPrvMemAccessF(void* context, uint32_t address, uint32_t size, bool write, void* buffer) {
    auto* mmc = static_cast<pxaMmcState*>(context);
    if (size != 4) return pxaUnexpectedAccess("pxaMmcPrvMemAccessF", write, size, address);
    uint32_t offset = address - kPxaMmcBase;
    // Accesses past 0x47 fail before the offset is word-aligned.
    if (offset > 0x47) return false;
    offset &= ~3u;
    if (!write) {
        uint32_t value = 0;
        switch (offset) {
            case 0x04: value = mmc->stat; break;
            case 0x08: value = mmc->clkrt; break;
            case 0x0C: value = mmc->spi; break;
            case 0x10: value = mmc->cmdat; break;
            case 0x14: value = mmc->resto; break;
            case 0x18: value = mmc->rdto; break;
            case 0x1C: value = mmc->blklen; break;
            case 0x20: value = mmc->nob; break;
            case 0x28: value = mmc->iMask; break;
            case 0x2C:
                value = mmc->iReg;
                // Reading I_REG clears the FIFO requests, and pxaMmcUpdate re-raises them if the
                // data still needs service.
                mmc->iReg &= uint8_t(~(kIregRxRequest | kIregTxRequest));
                pxaMmcUpdate(mmc);
                break;
            case 0x30: value = mmc->cmd; break;
            case 0x34: value = mmc->argh; break;
            case 0x38: value = mmc->argl; break;
            case 0x3C:
                value = mmc->response[0];
                // Each read shifts RES down one word, so successive reads return words 0 to 7, and
                // later reads repeat the last one.
                std::memmove(mmc->response, mmc->response + 1, sizeof mmc->response - sizeof mmc->response[0]);
                break;
            case 0x40:
                if (!ReadRxFifo(mmc, value)) return false;
                break;
            default: return false;  // STRPCL, PRTBUF, TXFIFO
        }
        pxaStore32(buffer, value);
        return true;
    }
    uint32_t value = pxaLoad32(buffer);
    switch (offset) {
        case 0x00:
            // 1 stops the clock and 2 starts it, running any command that was waiting for it; 3
            // fails the access and 0 does nothing.
            switch (value & 3) {
                case 1:
                    mmc->clockRunning = 0;
                    mmc->stat &= uint16_t(~kStatClockOn);
                    pxaMmcUpdate(mmc);
                    break;
                case 2:
                    mmc->clockRunning = 1;
                    mmc->stat |= kStatClockOn;
                    pxaMmcUpdate(mmc);
                    if (mmc->commandPending) RunCommand(mmc);
                    break;
                case 3: return false;
            }
            return true;
        case 0x04: return true;
        case 0x08:
            // Rate code 7 is refused, and the previous rate is kept.
            if ((value & 7) == 7) return false;
            mmc->clkrt = uint8_t(value & 7);
            return true;
        case 0x0C: mmc->spi = uint8_t(value & 0xF); return true;
        case 0x10:
            mmc->cmdat = uint8_t(value);
            // A new command clears every STAT bit except clock on, and sets transmit empty.
            mmc->stat = uint16_t((mmc->stat & kStatClockOn) | kStatXmitEmpty);
            // The service requests of the previous command's data must not follow into this
            // one (a stale transmit request would feed a read with DMA writes).
            mmc->iReg &= uint8_t(~(kIregRxRequest | kIregTxRequest));
            pxaMmcUpdate(mmc);
            if (mmc->clockRunning) {
                RunCommand(mmc);
            } else {
                mmc->commandPending = 1;
            }
            return true;
        case 0x14: mmc->resto = uint8_t(value & 0x7F); return true;
        case 0x18: mmc->rdto = uint16_t(value); return true;
        case 0x1C: mmc->blklen = uint16_t(value & 0x3FF); return true;
        case 0x20: mmc->nob = uint16_t(value); return true;
        case 0x28:
            mmc->iMask = uint8_t(value & 0x7F);
            pxaMmcUpdate(mmc);
            return true;
        case 0x2C: return true;
        // The start bit 0x40 is always kept beside the 6-bit command index.
        case 0x30: mmc->cmd = uint8_t((value & 0x3F) | 0x40); return true;
        case 0x34: mmc->argh = uint16_t(value); return true;
        case 0x38: mmc->argl = uint16_t(value); return true;
        case 0x44: return WriteTxFifo(mmc, uint8_t(value));
        default: return false;  // PRTBUF, RES, RXFIFO
    }
}

// Writes 12 words and then the data buffer. RES is packed two words per word, even index low.
void pxaMmcSave(const pxaMmcState& mmc, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(uint32_t(mmc.argh) << 16 | mmc.argl);
    chunk->Put32(uint32_t(mmc.stat) << 16 | mmc.rdto);
    chunk->Put32(uint32_t(mmc.blklen) << 16 | mmc.nob);
    chunk->Put32(uint32_t(mmc.spi) << 24 | uint32_t(mmc.iMask) << 16 | uint32_t(mmc.iReg) << 8 | mmc.cmdat);
    chunk->Put32(uint32_t(mmc.clkrt) << 16 | uint32_t(mmc.resto) << 8 | mmc.cmd);
    for (unsigned i = 0; i < 8; i += 2) chunk->Put32(uint32_t(mmc.response[i + 1]) << 16 | mmc.response[i]);
    chunk->Put32(uint32_t(mmc.transferOngoing) << 2 | uint32_t(mmc.clockRunning) << 1 | mmc.commandPending);
    chunk->Put32(mmc.bufferCount);
    chunk->Put32(mmc.readIndex);
    chunk->PutBlock(mmc.buffer, sizeof mmc.buffer);
}

bool pxaMmcLoad(pxaMmcState& mmc, SavestateChunk* chunk) {
    uint32_t words[12];
    for (uint32_t& word : words) word = chunk->Get32();
    uint8_t data[sizeof mmc.buffer];
    chunk->GetBlock(data, sizeof data);
    if (chunk->Failed()) return false;
    uint32_t bufferCount = words[10], readIndex = words[11];
    uint16_t blklen = uint16_t(words[2] >> 16);
    // A restore is refused when the counters could point outside buffer, the block length exceeds
    // its 10 bits or the flag word has more than 3 bits.
    if (bufferCount > sizeof mmc.buffer || readIndex > bufferCount || blklen > 0x3FF || words[9] > 7) {
        std::fprintf(stderr, "pxa mmc: saved buffer state out of range\n");
        return false;
    }
    mmc.argh = uint16_t(words[0] >> 16);
    mmc.argl = uint16_t(words[0]);
    mmc.stat = uint16_t(words[1] >> 16);
    mmc.rdto = uint16_t(words[1]);
    mmc.blklen = blklen;
    mmc.nob = uint16_t(words[2]);
    mmc.spi = uint8_t((words[3] >> 24) & 0xF);
    mmc.iMask = uint8_t((words[3] >> 16) & 0x7F);
    mmc.iReg = uint8_t(words[3] >> 8);
    mmc.cmdat = uint8_t(words[3]);
    mmc.clkrt = uint8_t((words[4] >> 16) & 7);
    mmc.resto = uint8_t((words[4] >> 8) & 0x7F);
    mmc.cmd = uint8_t(words[4]);
    for (unsigned i = 0; i < 4; ++i) {
        mmc.response[2 * i] = uint16_t(words[5 + i]);
        mmc.response[2 * i + 1] = uint16_t(words[5 + i] >> 16);
    }
    mmc.transferOngoing = (words[9] >> 2) & 1;
    mmc.clockRunning = (words[9] >> 1) & 1;
    mmc.commandPending = words[9] & 1;
    mmc.bufferCount = uint16_t(bufferCount);
    mmc.readIndex = uint16_t(readIndex);
    std::memcpy(mmc.buffer, data, sizeof data);
    return true;
}

// The sector count is written both first and fifth; sdCardLoad refuses an image whose two copies
// differ.
void sdCardSave(const sdCardState& card, SavestateChunk* chunk) {
    if (!chunk) return;
    chunk->Put32(card.sectors);
    chunk->Put32(uint32_t(card.state) << 16 | uint32_t(card.reserved) << 8 | card.busyCount);
    chunk->Put32(uint32_t(card.rca) << 16 | card.blockLength);
    chunk->Put32(uint32_t(card.highCapacity) << 5 | uint32_t(card.nextIsAcmd) << 4 |
                 uint32_t(card.appCmdPending) << 3 | uint32_t(card.useImage) << 2 | uint32_t(card.multiBlock) << 1 |
                 card.blockCountSet);
    chunk->Put32(card.sectors);
    chunk->Put32(card.acmd41Argument);
    chunk->Put32(card.sector);
    chunk->Put32(card.blockCount);
    chunk->PutBlock(card.registerBuffer, sizeof card.registerBuffer);
}

bool sdCardLoad(sdCardState& card, SavestateChunk* chunk) {
    uint32_t words[8];
    for (uint32_t& word : words) word = chunk->Get32();
    uint8_t registers[sizeof card.registerBuffer];
    chunk->GetBlock(registers, sizeof registers);
    if (chunk->Failed()) return false;
    // States above 8, block lengths other than 0, 8 or 512, and flag words over 6 bits are refused
    // before any field is changed.
    uint32_t state = (words[1] >> 16) & 0xFF, blockLength = words[2] & 0xFFFF;
    if (words[0] != words[4] || state > 8 || (blockLength != 0 && blockLength != 8 && blockLength != 512) ||
        words[3] > 0x3F) {
        std::fprintf(stderr, "vsd: saved card state out of range\n");
        return false;
    }
    card.sectors = words[0];
    card.state = uint8_t(state);
    card.reserved = uint8_t(words[1] >> 8);
    card.busyCount = uint8_t(words[1]);
    card.rca = uint16_t(words[2] >> 16);
    card.blockLength = uint16_t(blockLength);
    card.highCapacity = (words[3] >> 5) & 1;
    card.nextIsAcmd = (words[3] >> 4) & 1;
    card.appCmdPending = (words[3] >> 3) & 1;
    card.useImage = (words[3] >> 2) & 1;
    card.multiBlock = (words[3] >> 1) & 1;
    card.blockCountSet = words[3] & 1;
    card.acmd41Argument = words[5];
    card.sector = words[6];
    card.blockCount = words[7];
    std::memcpy(card.registerBuffer, registers, sizeof registers);
    return true;
}
