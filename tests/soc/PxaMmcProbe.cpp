// Runs the fake SD host driver against the PXA MMC controller for the Python checks.
//
//   pxa_mmc_probe io <image> <saved image> <op>...
//       loads the image into the SD card store, initialises the card to the transfer state and
//       runs each op: r17:<sector>, r18:<sector>:<count> print "R <sector> <count> <hex bytes>";
//       w24:<sector>:<file>, w25:<sector>:<file> write the file's bytes (whole sectors).
//       Finally writes the card to <saved image>.
//   pxa_mmc_probe regs <sectors>
//       a card of that many sectors (no data): prints each response of the initialisation as
//       "<name> <hex bytes>" as the card sends it (CRC byte included) and the CSD as the
//       controller's RES words show it ("RES <hex words>").
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SdHostDriver.h"
#include "common/FileUtil.h"
#include "soc/PxaMmc.h"
#include "soc/SdCard.h"

namespace {

void PrintHex(const char* name, const uint8_t* bytes, size_t length) {
    std::printf("%s ", name);
    for (size_t i = 0; i < length; ++i) std::printf("%02x", bytes[i]);
    std::printf("\n");
}

int Io(int argc, char** argv) {
    std::vector<uint8_t> file;
    if (!ReadFileToBuffer(std::string(argv[2]), file) || file.size() % 512 || file.empty()) {
        std::fprintf(stderr, "bad image %s\n", argv[2]);
        return 1;
    }
    uint32_t sectors = uint32_t(file.size() / 512);
    std::unique_ptr<uint8_t[]> data(new uint8_t[file.size()]);
    std::memcpy(data.get(), file.data(), file.size());
    sdCardImageSet(sectors, std::move(data), "probe");

    pxaMmcState mmc;
    pxaMmcInit(&mmc, nullptr, nullptr, nullptr, nullptr);
    sdCardState card;
    sdCardInit(&card, sdCardReadSector, sdCardWriteSector);
    sdCardInsert(&card, sectors);
    pxaMmcSetCard(&mmc, &card);
    SdHostDriver host(&mmc);
    if (!host.Initialise()) {
        std::fprintf(stderr, "card did not become ready\n");
        return 1;
    }
    uint32_t unit = card.highCapacity ? 1 : 512;
    for (int i = 4; i < argc; ++i) {
        std::string op = argv[i];
        unsigned command = 0;
        unsigned long sector = 0, count = 1;
        char path[512] = {};
        if (std::sscanf(op.c_str(), "r%u:%lu:%lu", &command, &sector, &count) >= 2 && (command == 17 || command == 18)) {
            std::vector<uint8_t> bytes;
            if (!host.ReadBlocks(uint8_t(command), uint32_t(sector * unit), uint32_t(count), bytes)) {
                std::fprintf(stderr, "read %s failed\n", op.c_str());
                return 1;
            }
            std::printf("R %lu %lu ", sector, count);
            for (uint8_t byte : bytes) std::printf("%02x", byte);
            std::printf("\n");
        } else if (std::sscanf(op.c_str(), "w%u:%lu:%511s", &command, &sector, path) == 3 &&
                   (command == 24 || command == 25)) {
            std::vector<uint8_t> bytes;
            if (!ReadFileToBuffer(std::string(path), bytes) || bytes.empty() || bytes.size() % 512) {
                std::fprintf(stderr, "bad data %s\n", path);
                return 1;
            }
            if (!host.WriteBlocks(uint8_t(command), uint32_t(sector * unit), bytes)) {
                std::fprintf(stderr, "write %s failed\n", op.c_str());
                return 1;
            }
        } else {
            std::fprintf(stderr, "bad op %s\n", op.c_str());
            return 1;
        }
    }
    const SdCardImage& image = sdCardImage();
    if (WriteFileAtomically(argv[3], image.data.get(), size_t(image.sectors) * 512) != WriteFileResult::kOk) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}

int Regs(const char* count) {
    uint32_t sectors = uint32_t(std::strtoul(count, nullptr, 0));
    sdCardState card;
    sdCardInit(&card, nullptr, nullptr);
    sdCardInsert(&card, sectors);
    sdResponse response;
    struct Step {
        const char* name;
        bool acmd;
        uint8_t command;
        uint32_t argument;
    };
    const Step steps[] = {{"CMD8", false, 8, 0x1AA}, {"CMD55", false, 55, 0},   {"ACMD41", true, 41, 0x40FF8000},
                          {"CMD2", false, 2, 0},      {"CMD3", false, 3, 0},     {"CMD9", false, 9, 3u << 16},
                          {"CMD10", false, 10, 3u << 16}, {"CMD7", false, 7, 3u << 16}, {"CMD13", false, 13, 3u << 16}};
    card.busyCount = 0;
    for (const Step& step : steps) {
        if (step.acmd) card.nextIsAcmd = 1;
        sdCardExecute(&card, nullptr, step.command, step.argument, &response);
        PrintHex(step.name, response.bytes, response.length);
    }
    // The same CSD through the controller's response FIFO.
    pxaMmcState mmc;
    pxaMmcInit(&mmc, nullptr, nullptr, nullptr, nullptr);
    card.state = kSdStandby;
    pxaMmcSetCard(&mmc, &card);
    SdHostDriver host(&mmc);
    std::vector<uint16_t> words;
    uint32_t stat = host.Command(9, 3u << 16, SdHostDriver::kR2, &words);
    std::printf("RES ");
    for (uint16_t word : words) std::printf("%04x", word);
    std::printf(" %04x\n", stat);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && std::strcmp(argv[1], "io") == 0) return Io(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], "regs") == 0) return Regs(argv[2]);
    std::fprintf(stderr, "usage: pxa_mmc_probe io <image> <saved image> <op>... | regs <sectors>\n");
    return 2;
}
