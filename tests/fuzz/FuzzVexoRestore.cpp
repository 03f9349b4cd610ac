// A savestate restore into a running quarvel-vexo board (the Ostrel or the PXA board, as built
// from QUARVEL_FUZZ_ROM) on arbitrary bytes. A refused savestate must leave the board as it was:
// its own save afterwards gives the same bytes as before. An accepted one runs for a while and
// saves; then the board goes back to the state it had before.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "frontend-vexo/Emulator.h"
#include "frontend-vexo/Startup.h"

namespace {

constexpr uint64_t kRate = 100'000'000;
// Enough for the test ROMs to set up their devices and take a few timer interrupts.
constexpr uint64_t kCyclesBeforeSave = 2'000'000;
constexpr uint64_t kCyclesAfterRestore = 200'000;

struct Board {
    std::optional<PreparedDevice> device;
    std::unique_ptr<SoC> soc;
    std::vector<uint8_t> running;  // the savestate of the running board
    std::vector<uint8_t> memory;   // and its memory image, which a savestate does not carry
};

std::vector<uint8_t> SaveBytes(SoC& soc) {
    if (!soc.Save()) {
        std::fputs("fuzz_vexo_restore: the board cannot save\n", stderr);
        std::abort();
    }
    const Savestate& state = soc.SavestateBuffer();
    return {state.GetBuffer(), state.GetBuffer() + state.GetBufferSize()};
}

Board& TheBoard() {
    static Board* board = [] {
        auto* made = new Board;
        Options options;
        options.image = QUARVEL_FUZZ_ROM;
        // The smallest RAM the board takes: an accepted input copies the memory image back.
        options.ramSizeMiB = QUARVEL_FUZZ_RAM_MIB;
        made->device = PrepareDevice(options);
        if (made->device) made->soc = BuildSoc(*made->device);
        if (!made->soc) {
            std::fputs("fuzz_vexo_restore: no board from " QUARVEL_FUZZ_ROM "\n", stderr);
            std::abort();
        }
        made->soc->Run(kCyclesBeforeSave, kRate);
        made->running = SaveBytes(*made->soc);
        const memBuffer& memory = made->soc->memoryImage;
        made->memory.assign(memory.data, memory.data + memory.size);
        // With a folder in QUARVEL_FUZZ_SEEDS, the running board's savestate and its session
        // image are written there: the seeds of this target and of fuzz_vexo_session_image.
        if (const char* seeds = std::getenv("QUARVEL_FUZZ_SEEDS")) {
            const std::string folder = seeds;
            if (FILE* out = std::fopen((folder + "/savestate").c_str(), "wb")) {
                std::fwrite(made->running.data(), 1, made->running.size(), out);
                std::fclose(out);
            }
            SaveSession(*made->soc, folder + "/session", std::nullopt);
        }
        return made;
    }();
    return *board;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    TheBoard();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Board& board = TheBoard();
    SoC& soc = *board.soc;
    // The container reads whole words: the front end hands it the vector of the file it read.
    std::vector<uint8_t> savestate(data, data + size);
    if (!soc.Load(savestate.size(), savestate.data())) {
        if (SaveBytes(soc) != board.running) {
            std::fputs("fuzz_vexo_restore: a refused savestate changed the board\n", stderr);
            std::abort();
        }
        return 0;
    }
    soc.Run(kCyclesAfterRestore, kRate);
    SaveBytes(soc);
    if (!soc.Load(board.running.size(), board.running.data())) {
        std::fputs("fuzz_vexo_restore: the board's own savestate is refused\n", stderr);
        std::abort();
    }
    std::memcpy(soc.memoryImage.data, board.memory.data(), board.memory.size());
    return 0;
}
