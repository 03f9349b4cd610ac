// Writes the fuzz targets' seed inputs: sessions of the demo ROM on each of its boards (as the
// writer saves them, without their memory, and uncompressed in the version-2 layout), card
// images of a few sizes and a GDB session's packets.
// Usage: fuzz_seeds <demo ROM directory> <output directory>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/EmDevice.h"
#include "emulator/EmSession.h"
#include "emulator/hardware/MemoryRegion.h"
#include "frontend/Launch.h"
#include "frontend/SessionImage.h"
#include "native/GdbPacket.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, std::span<const uint8_t> bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(value >> (8 * i)));
}

// The version-2 layout: header words and sections stored as they are.
std::vector<uint8_t> UncompressedImage(const SessionImageSections& sections) {
    std::vector<uint8_t> out;
    PutWord(out, kSessionImageMagic);
    PutWord(out, 0x80000002u);
    PutWord(out, uint32_t(sections.deviceId.size()));
    PutWord(out, 0);  // reserved
    PutWord(out, uint32_t(sections.rom.size()));
    PutWord(out, uint32_t(sections.memory.size()));
    PutWord(out, 0);  // unused
    PutWord(out, uint32_t(sections.savestate.size()));
    out.insert(out.end(), sections.deviceId.begin(), sections.deviceId.end());
    for (std::span<const uint8_t> section : {sections.rom, sections.memory, sections.savestate}) {
        out.insert(out.end(), section.begin(), section.end());
    }
    return out;
}

bool WriteSessions(const fs::path& romDir, const fs::path& outDir, const std::string& board,
                   const std::string& deviceId) {
    if (!LaunchImage((romDir / ("demo-" + board + ".rom")).string(), deviceId)) return false;
    // Past the demo's start-up: its screen drawn and its timer running.
    for (int i = 0; i < 20; ++i) gSession.RunEmulation(50'000);
    if (!gSession.SaveSavestate()) return false;
    const Savestate& state = gSession.GetSavestate();
    SessionImageSections sections{DeviceIdString(gSession.GetDevice()->GetID()),
                                  {gSession.GetRomImage(), gSession.GetRomSize()},
                                  {},
                                  {state.GetBuffer(), state.GetBufferSize()}};
    std::optional<std::vector<uint8_t>> withoutMemory = EncodeSessionImage(sections);
    // The reader's seed carries the first 64 KiB of the memory: the whole RAM would make every
    // run inflate megabytes for the one section the reader only measures.
    sections.memory = {MemoryBlock::Data(), std::min<size_t>(MemoryBlock::Size(), 0x10000)};
    std::optional<std::vector<uint8_t>> small = EncodeSessionImage(sections);
    if (!withoutMemory || !small) return false;
    Write(outDir / "session" / (board + ".qsi"), *small);
    Write(outDir / "restore" / (board + "-v4.qsi"), *withoutMemory);
    sections.memory = {};
    Write(outDir / "restore" / (board + "-v2.qsi"), UncompressedImage(sections));
    return true;
}

void WriteCards(const fs::path& outDir) {
    // 4 blocks, the smallest card the slot takes; 64 blocks with a partition table's signature.
    std::vector<uint8_t> card(4 * 512);
    Write(outDir / "card" / "4-blocks.img", card);
    card.assign(64 * 512, 0);
    card[510] = 0x55;
    card[511] = 0xAA;
    Write(outDir / "card" / "64-blocks.img", card);
}

void WriteGdbSession(const fs::path& outDir) {
    const std::string_view packets[] = {"qSupported:multiprocess+", "?", "g", "p11", "P0=12345678",
                                        "m10c00000,10", "M1000,4:4e714e71", "Z0,10c08200,2", "Z2,1000,4",
                                        "z2,1000,4", "Z4,2000,2", "s", "c", "qOffsets", "D"};
    std::string stream;
    for (std::string_view packet : packets) stream += GdbFramePacket(packet, true);
    Write(outDir / "gdb" / "session.txt", {reinterpret_cast<const uint8_t*>(stream.data()), stream.size()});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: fuzz_seeds <demo ROM directory> <output directory>\n", stderr);
        return 2;
    }
    const fs::path romDir = argv[1];
    const fs::path outDir = argv[2];
    for (const char* folder : {"session", "restore", "card", "gdb"}) fs::create_directories(outDir / folder);
    const std::pair<const char*, const char*> boards[] = {{"m500", "PalmM500"}, {"m125", "PalmM125"}, {"i705", "PalmI705"}};
    for (auto [board, deviceId] : boards) {
        if (!WriteSessions(romDir, outDir, board, deviceId)) {
            std::fprintf(stderr, "fuzz_seeds: no session of the demo ROM on %s\n", board);
            return 1;
        }
    }
    WriteCards(outDir);
    WriteGdbSession(outDir);
    return 0;
}
