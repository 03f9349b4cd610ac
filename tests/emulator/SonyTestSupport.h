// What the memory-stick, DSP and Sony board tests share: card images with a recognisable pattern,
// the Palm OS driver's side of the MB86189 (TPCs through MSCMD and MSDATA), and savestate bytes
// of one block with access to a chunk's words.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "SavestateFixture.h"
#include "common/Savestate.h"
#include "emulator/CardImage.h"
#include "emulator/ExternalStorage.h"
#include "emulator/hardware/EmRegs.h"
#include "emulator/hardware/EmRegsMB86189.h"
#include "emulator/hardware/MemoryRegion.h"
#include "emulator/hardware/MemoryStick.h"

namespace sonytest {

// Every block starts with its number (big-endian); byte i after that is its low byte plus i.
inline std::unique_ptr<CardImage> PatternCard(uint32_t blocks) {
    std::vector<uint8_t> data(size_t(blocks) * 512);
    for (uint32_t b = 0; b < blocks; ++b) {
        uint8_t* block = data.data() + size_t(b) * 512;
        for (uint32_t i = 0; i < 512; ++i) block[i] = uint8_t(b + i);
        block[0] = uint8_t(b >> 24);
        block[1] = uint8_t(b >> 16);
        block[2] = uint8_t(b >> 8);
        block[3] = uint8_t(b);
    }
    return std::make_unique<CardImage>(std::move(data));
}

inline std::vector<uint8_t> ImageBlock(const CardImage& image, uint32_t block) {
    const uint8_t* p = image.Data() + size_t(block) * 512;
    return {p, p + 512};
}

// The physical block that a fresh mount gives logical block `logical`.
inline uint32_t PhysicalOf(uint32_t logical) {
    const uint32_t n = logical + 2;
    return (n / 496) * 512 + n % 496;
}

// The driver's side of the host: TPCs, their data and the card's registers.
class StickDriver {
public:
    StickDriver(EmRegsMB86189& host, emuptr base) : fHost(host), fBase(base) {}

    void Command(uint8_t tpc, uint32_t size) { fHost.WriteWord(fBase, uint32_t(tpc) << 12 | size); }
    void Put(const std::vector<uint8_t>& bytes) {
        for (size_t i = 0; i < bytes.size(); i += 2) {
            const uint16_t word = uint16_t(bytes[i] << 8 | (i + 1 < bytes.size() ? bytes[i + 1] : 0));
            fHost.WriteWord(fBase + EmRegsMB86189::kMSDATA, word);
        }
    }
    std::vector<uint8_t> Take(size_t count) {
        std::vector<uint8_t> bytes;
        while (bytes.size() < count) {
            const uint32_t word = fHost.ReadWord(fBase + EmRegsMB86189::kMSDATA);
            bytes.push_back(uint8_t(word >> 8));
            if (bytes.size() < count) bytes.push_back(uint8_t(word));
        }
        return bytes;
    }
    void WriteTpc(uint8_t tpc, const std::vector<uint8_t>& data) {
        Command(tpc, uint32_t(data.size()));
        Put(data);
    }
    std::vector<uint8_t> ReadTpc(uint8_t tpc, size_t count) {
        Command(tpc, uint32_t(count));
        return Take(count);
    }

    void SetWindow(uint8_t readAddress, uint8_t readSize, uint8_t writeAddress, uint8_t writeSize) {
        WriteTpc(MemoryStick::kSetRwRegAdrs, {readAddress, readSize, writeAddress, writeSize});
    }
    // Registers 0x10-0x1E: block, command parameter, page and the extra data of a write.
    void Address(uint32_t block, uint8_t parameter, uint8_t page, uint16_t logical = 0xFFFF) {
        SetWindow(0x00, 0x1E, 0x10, 0x0F);
        WriteTpc(MemoryStick::kWriteReg, {0, uint8_t(block >> 16), uint8_t(block >> 8), uint8_t(block), parameter,
                                          page, 0xFF, 0xFF, uint8_t(logical >> 8), uint8_t(logical), 0xFF, 0xFF,
                                          0xFF, 0xFF, 0xFF});
    }
    void SetCommand(uint8_t command) { WriteTpc(MemoryStick::kSetCmd, {command}); }
    uint8_t GetInt() { return ReadTpc(MemoryStick::kGetInt, 1)[0]; }

    // One page through BLOCK_READ (single page) and READ_LONG_DATA.
    std::vector<uint8_t> ReadPage(uint32_t block, uint8_t page) {
        Address(block, 0x20, page);
        SetCommand(MemoryStick::kBlockRead);
        return ReadTpc(MemoryStick::kReadLongData, 512);
    }
    // One page through BLOCK_WRITE (single page) and WRITE_LONG_DATA.
    void WritePage(uint32_t block, uint8_t page, uint16_t logical, const std::vector<uint8_t>& data) {
        Address(block, 0x20, page, logical);
        SetCommand(MemoryStick::kBlockWrite);
        WriteTpc(MemoryStick::kWriteLongData, data);
    }

private:
    EmRegsMB86189& fHost;
    emuptr fBase;
};

// A memory-stick host alone over the memory-stick region of a device, hard-reset, with the
// driver's side.
class StickHostTest : public ::testing::Test {
protected:
    void Attach(const char* deviceIdString, emuptr base) {
        MemoryBlock::Layout(MemoryRegionMap(deviceIdString));
        fHost = std::make_unique<EmRegsMB86189>(base);
        fHost->Initialize();
        fHost->BuildHandlerTable();
        fHost->Reset(true);
        fDriver = std::make_unique<StickDriver>(*fHost, base);
    }
    // Inserts the card into slot 1; returns the mount line.
    std::string Insert(CardImage& card) {
        testing::internal::CaptureStdout();
        fHost->CardInserted(1, card);
        return testing::internal::GetCapturedStdout();
    }
    StickDriver& Driver() { return *fDriver; }

    std::unique_ptr<EmRegsMB86189> fHost;
    std::unique_ptr<StickDriver> fDriver;
};

// A card image of `blocks` zero blocks registered and mounted as the user does it; the key.
inline std::string MountCardFile(uint32_t blocks, const std::string& name) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path, std::ios::binary) << std::string(size_t(blocks) * 512, '\0');
    testing::internal::CaptureStdout();
    std::string key = gExternalStorage.OpenCardImage(path);
    EXPECT_TRUE(gExternalStorage.MountCard(key));
    testing::internal::GetCapturedStdout();
    std::filesystem::remove(path);
    return key;
}

// The savestate of one block.
inline std::vector<uint8_t> SaveBlock(EmRegs& block) {
    SavestateProbe probe;
    block.Save(probe);
    Savestate savestate;
    EXPECT_TRUE(savestate.Layout(probe));
    block.Save(savestate);
    EXPECT_FALSE(savestate.Failed());
    return {savestate.GetBuffer(), savestate.GetBuffer() + savestate.GetBufferSize()};
}

// Byte offset of word `index` of chunk `type` in savestate bytes.
inline size_t ChunkWordOffset(const std::vector<uint8_t>& bytes, uint32_t type, uint32_t index) {
    auto word = [&](size_t i) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + 4 * i, 4);
        return value;
    };
    const uint32_t count = word(0);
    size_t body = 1 + 2 * size_t(count);
    for (uint32_t c = 0; c < count; ++c) {
        if (word(1 + 2 * c) == type) return 4 * (body + index);
        body += word(2 + 2 * c);
    }
    ADD_FAILURE() << "no chunk " << type;
    return 0;
}

// The words of chunk `type`; empty when the savestate has none.
inline std::vector<uint8_t> ChunkBody(const std::vector<uint8_t>& bytes, uint32_t type) {
    SavestateLoader loader;
    if (!loader.Load(bytes.data(), bytes.size()) || !loader.HasChunk(type)) return {};
    const size_t first = ChunkWordOffset(bytes, type, 0);
    SavestateChunk* chunk = loader.GetChunk(type);
    return {bytes.begin() + ptrdiff_t(first), bytes.begin() + ptrdiff_t(first + 4 * size_t(chunk->GetSize()))};
}

inline void SetChunkWord(std::vector<uint8_t>& bytes, uint32_t type, uint32_t index, uint32_t value) {
    std::memcpy(bytes.data() + ChunkWordOffset(bytes, type, index), &value, 4);
}

inline uint32_t ChunkWord(const std::vector<uint8_t>& bytes, uint32_t type, uint32_t index) {
    uint32_t value;
    std::memcpy(&value, bytes.data() + ChunkWordOffset(bytes, type, index), 4);
    return value;
}

// The chunk types of savestate bytes, in table order, with their sizes in words.
inline std::vector<std::pair<uint32_t, uint32_t>> ChunkTable(const std::vector<uint8_t>& bytes) {
    auto word = [&](size_t i) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + 4 * i, 4);
        return value;
    };
    std::vector<std::pair<uint32_t, uint32_t>> table;
    for (uint32_t c = 0; c < word(0); ++c) table.emplace_back(word(1 + 2 * c), word(2 + 2 * c));
    return table;
}

// Savestate bytes with chunk `type` cut to its first `keepWords` words; without the chunk when
// `keepWords` is negative.
inline std::vector<uint8_t> CutChunk(const std::vector<uint8_t>& bytes, uint32_t type, int64_t keepWords) {
    SavestateLoader loader;
    EXPECT_TRUE(loader.Load(bytes.data(), bytes.size()));
    auto word = [&](size_t i) {
        uint32_t value;
        std::memcpy(&value, bytes.data() + 4 * i, 4);
        return value;
    };
    const uint32_t count = word(0);
    std::vector<uint32_t> table, bodies;
    size_t body = 1 + 2 * size_t(count);
    for (uint32_t c = 0; c < count; ++c) {
        const uint32_t chunkType = word(1 + 2 * c), size = word(2 + 2 * c);
        if (chunkType != type || keepWords >= 0) {
            const uint32_t kept = chunkType == type ? uint32_t(std::min<int64_t>(keepWords, size)) : size;
            table.push_back(chunkType);
            table.push_back(kept);
            for (uint32_t i = 0; i < kept; ++i) bodies.push_back(word(body + i));
        }
        body += size;
    }
    std::vector<uint32_t> words{uint32_t(table.size() / 2)};
    words.insert(words.end(), table.begin(), table.end());
    words.insert(words.end(), bodies.begin(), bodies.end());
    std::vector<uint8_t> out(words.size() * 4);
    std::memcpy(out.data(), words.data(), out.size());
    return out;
}

// Savestate bytes without one chunk.
inline std::vector<uint8_t> WithoutChunk(const std::vector<uint8_t>& bytes, uint32_t type) {
    return CutChunk(bytes, type, -1);
}

// A word of a good savestate's chunk set to a bad value, and the line its refusal logs.
struct ChunkFault {
    uint32_t word, value;
    const char* line;
};

// Every fault is refused with its line and leaves the block's savestate as it was.
inline void ExpectFaultsRefused(EmRegs& block, const std::vector<uint8_t>& good, uint32_t type,
                                std::initializer_list<ChunkFault> faults) {
    const std::vector<uint8_t> before = SaveBlock(block);
    for (const ChunkFault& fault : faults) {
        SCOPED_TRACE(fault.word);
        std::vector<uint8_t> bytes = good;
        SetChunkWord(bytes, type, fault.word, fault.value);
        std::string log;
        EXPECT_FALSE(LoadBlock(block, bytes, &log));
        EXPECT_EQ(log, fault.line);
        EXPECT_EQ(SaveBlock(block), before);
    }
}

}  // namespace sonytest
