// A fake SD host driver on the PXA MMC controller's registers, as a Palm OS driver would use
// them: start the clock, write CMD, ARGH/ARGL and CMDAT, read the answer from RES and move the
// data through RXFIFO and TXFIFO byte by byte.
#pragma once

#include <cstdint>
#include <vector>

#include "soc/PxaMmc.h"

class SdHostDriver {
public:
    enum Reg : uint32_t {
        kStrpcl = 0x00,
        kStat = 0x04,
        kClkrt = 0x08,
        kSpi = 0x0C,
        kCmdat = 0x10,
        kResto = 0x14,
        kRdto = 0x18,
        kBlklen = 0x1C,
        kNob = 0x20,
        kPrtbuf = 0x24,
        kIMask = 0x28,
        kIReg = 0x2C,
        kCmd = 0x30,
        kArgh = 0x34,
        kArgl = 0x38,
        kRes = 0x3C,
        kRxFifo = 0x40,
        kTxFifo = 0x44,
    };
    // Response types of CMDAT bits 0-1 and its data bits.
    static constexpr uint32_t kNone = 0, kR1 = 1, kR2 = 2, kR3 = 3, kData = 1u << 2, kWrite = 1u << 3,
                              kDma = 1u << 7;

    explicit SdHostDriver(pxaMmcState* mmc) : mmc(mmc) {}

    bool Write(uint32_t offset, uint32_t value) {
        return pxaMmcPrvMemAccessF(mmc, kPxaMmcBase + offset, 4, true, &value);
    }
    bool Read(uint32_t offset, uint32_t& value) {
        value = 0;
        return pxaMmcPrvMemAccessF(mmc, kPxaMmcBase + offset, 4, false, &value);
    }
    uint32_t Read(uint32_t offset) {
        uint32_t value = 0;
        Read(offset, value);
        return value;
    }

    // Issues one command with the clock running; returns STAT afterwards and fills `words`
    // with the response words (3 for a 48-bit type, 8 for a 136-bit one).
    uint32_t Command(uint8_t index, uint32_t argument, uint32_t cmdat, std::vector<uint16_t>* words = nullptr) {
        Write(kStrpcl, 2);
        Write(kCmd, index);
        Write(kArgh, argument >> 16);
        Write(kArgl, argument & 0xFFFF);
        Write(kCmdat, cmdat);
        uint32_t stat = Read(kStat);
        if (words) {
            words->clear();
            unsigned count = (cmdat & 3) == 0 ? 0 : (cmdat & 3) == 2 ? 8 : 3;
            for (unsigned i = 0; i < count; ++i) words->push_back(uint16_t(Read(kRes)));
        }
        return stat;
    }

    // The 32-bit payload of a 48-bit response (card status, OCR, R6 or R7).
    uint32_t Command48(uint8_t index, uint32_t argument, uint32_t type = kR1) {
        std::vector<uint16_t> w;
        Command(index, argument, type, &w);
        return uint32_t(w[0] & 0xFF) << 24 | uint32_t(w[1]) << 8 | (w[2] >> 8);
    }

    uint32_t AppCommand(uint8_t index, uint32_t argument, uint32_t type = kR1) {
        Command48(55, uint32_t(rca) << 16);
        return Command48(index, argument, type);
    }

    // CMD0, CMD8, ACMD41 until ready, CMD2, CMD3, CMD7: the card ends in the transfer state.
    // Returns the number of ACMD41 calls (0 when the card never became ready).
    unsigned Initialise(uint32_t acmd41Argument = 0x40FF8000) {
        rca = 0;
        Command(0, 0, kNone);
        Command48(8, 0x1AA);
        unsigned calls = 0;
        while (calls < 100) {
            ++calls;
            uint32_t ocr = AppCommand(41, acmd41Argument, kR3);
            if (ocr & 0x80000000u) break;
        }
        if (calls == 100) return 0;
        std::vector<uint16_t> cid;
        Command(2, 0, kR2, &cid);
        rca = uint16_t(Command48(3, 0) >> 16);
        Command48(7, uint32_t(rca) << 16);
        return calls;
    }

    // Single or multiple block reads and writes (CMD17/18, CMD24/25) by hand through the FIFOs;
    // `address` is what the card takes (bytes for a standard card, sectors for a high-capacity one).
    // A multi-block transfer ends with CMD12 unless `stop` is false (after a CMD23 count).
    bool ReadBlocks(uint8_t command, uint32_t address, uint32_t blocks, std::vector<uint8_t>& data,
                    bool stop = true) {
        Write(kBlklen, 512);
        Write(kNob, blocks);
        Command(command, address, kR1 | kData);
        data.clear();
        for (uint32_t i = 0; i < blocks * 512; ++i) {
            uint32_t byte;
            if (!Read(kRxFifo, byte)) return false;
            data.push_back(uint8_t(byte));
        }
        bool done = (Read(kStat) & (1u << 11)) != 0;
        if (command == 18 && stop) Command48(12, 0);
        return done;
    }
    bool WriteBlocks(uint8_t command, uint32_t address, const std::vector<uint8_t>& data, bool stop = true) {
        uint32_t blocks = uint32_t(data.size() / 512);
        Write(kBlklen, 512);
        Write(kNob, blocks);
        Command(command, address, kR1 | kData | kWrite);
        for (uint8_t byte : data) {
            if (!Write(kTxFifo, byte)) return false;
        }
        bool done = (Read(kStat) & (1u << 11)) != 0;
        if (command == 25 && stop) Command48(12, 0);
        return done;
    }

    pxaMmcState* mmc;
    uint16_t rca = 0;
};
