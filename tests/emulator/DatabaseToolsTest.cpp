/*
 * Boots the fake Palm OS with its data manager switched on, then reads its state back from
 * emulated memory for database-install tests. BootDataManager writes config words between Start
 * and RunUntilBooted, optionally arming one trap to fail. Install runs InstallDatabase and returns
 * what it printed. FindDb and DbNames walk the fake OS's fixed table of database rows, and FindDb
 * joins each matching row with the shared entry table.
 */
#include "DatabaseToolsTest.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "common/Diagnostics.h"
#include "emulator/DatabaseInstaller.h"
#include "emulator/hardware/EmMemory.h"

std::vector<uint8_t> Fixture(const std::string& name) {
    // A missing file fails the expectation but still returns an empty vector, since the iterators
    // then read nothing.
    std::ifstream in(std::string(DB_FIXTURE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "no fixture " << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void DatabaseToolsTest::TearDown() {
    // Resets the global log domains so logging one test turns on does not carry into the next.
    gLogDomains = 0;
    FakePalmOSTest::TearDown();
}

void DatabaseToolsTest::BootDataManager(uint32_t romVersion, uint16_t failTrap, uint16_t failErr, uint16_t failNth) {
    ASSERT_TRUE(Start(kPalmV, "rom_fakeos"));
    // Config is written after Start but before RunUntilBooted so the fake OS sees it when it
    // boots.
    EmMemHostWriteWord(FAKEOS_DM_CFG_ON, 1);
    EmMemHostWriteLong(FAKEOS_CFG_ROM_VERSION, romVersion);
    FailTrap(failTrap, failErr, failNth);
    RunUntilBooted();
    // Clearing here leaves only calls made after boot in the log.
    ClearLog();
}

void DatabaseToolsTest::FailTrap(uint16_t trap, uint16_t err, uint16_t nth) {
    EmMemHostWriteWord(FAKEOS_DM_CFG_FAIL_TRAP, trap);
    EmMemHostWriteWord(FAKEOS_DM_CFG_FAIL_ERR, err);
    EmMemHostWriteWord(FAKEOS_DM_CFG_FAIL_NTH, nth);
    // Zeroing the count makes `nth` count from this point, so nth 2 fails the second call of
    // `trap` after this.
    EmMemHostWriteWord(FAKEOS_DM_FAIL_COUNT, 0);
}

std::string DatabaseToolsTest::Install(const std::vector<uint8_t>& image) {
    testing::internal::CaptureStdout();
    InstallDatabase(uint32_t(image.size()), image.data());
    // Flushes so buffered output reaches the capture before it stops.
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

namespace {

std::vector<uint8_t> ReadBytes(emuptr address, uint32_t size) {
    std::vector<uint8_t> bytes(size);
    EmMemHostReadBlock(bytes.data(), address, size);
    return bytes;
}

// A chunk's bytes: RAM chunks (odd LocalIDs) and ROM data both keep their size in front.
std::vector<uint8_t> ChunkBytes(uint32_t localId) {
    // LocalID 0 means no chunk, giving an empty vector.
    if (localId == 0) return {};
    const emuptr data = localId & ~1u;
    // The low bit is cleared to get the address, and the size sits in the long 4 bytes before it
    // with its top bit masked: localId 0x1001 reads its size at 0x0FFC.
    return ReadBytes(data, EmMemHostReadLong(data - 4) & 0x7FFFFFFF);
}

}  // namespace

FakeDb DatabaseToolsTest::FindDb(const std::string& name) {
    FakeDb db;
    for (uint32_t i = 0; i < FAKEOS_DM_DB_ROWS; ++i) {
        const emuptr row = FAKEOS_DM_DBS + i * FAKEOS_DM_DB_SIZE;
        const uint16_t used = uint16_t(EmMemHostReadWord(row + FAKEOS_DM_DB_USED));
        // The 33rd byte stays zero, so a full 32-byte name still ends.
        char rowName[33] = {};
        EmMemHostReadBlock(rowName, row, 32);
        if (used == 0 || name != rowName) continue;
        // A RAM database overrides a ROM one of the same name.
        if (db.localId != 0 && used != 1) continue;
        db = FakeDb{};
        // A row whose used word is 1 gets an odd LocalID, the row address plus 1.
        db.localId = used == 1 ? row + 1 : row;
        db.header = ReadBytes(row, 72);
        db.appInfo = ChunkBytes(EmMemHostReadLong(row + 52));
        db.sortInfo = ChunkBytes(EmMemHostReadLong(row + 56));
        const uint32_t count = EmMemHostReadWord(FAKEOS_DM_ENTRY_COUNT);
        for (uint32_t e = 0; e < count; ++e) {
            const emuptr entry = FAKEOS_DM_ENTRIES + e * FAKEOS_DM_ENTRY_SIZE;
            // An entry's first byte is its row index plus one, so row 0's entries carry 1.
            if (EmMemHostReadByte(entry) != i + 1) continue;
            FakeDbEntry read;
            read.attributes = uint8_t(EmMemHostReadByte(entry + 1));
            read.id = uint16_t(EmMemHostReadWord(entry + 2));
            read.uniqueId = EmMemHostReadLong(entry + 4);
            read.type = EmMemHostReadLong(entry + 8);
            read.chunkId = EmMemHostReadLong(entry + 12);
            read.data = ChunkBytes(read.chunkId);
            db.entries.push_back(std::move(read));
        }
    }
    return db;
}

std::vector<std::string> DatabaseToolsTest::DbNames() {
    std::vector<std::string> names;
    for (uint32_t i = 0; i < FAKEOS_DM_DB_ROWS; ++i) {
        const emuptr row = FAKEOS_DM_DBS + i * FAKEOS_DM_DB_SIZE;
        if (EmMemHostReadWord(row + FAKEOS_DM_DB_USED) == 0) continue;
        char rowName[33] = {};
        EmMemHostReadBlock(rowName, row, 32);
        names.push_back(rowName);
    }
    return names;
}

std::vector<uint16_t> DatabaseToolsTest::DataManagerCalls() {
    std::vector<uint16_t> calls;
    for (const FakeOsLogEntry& entry : ReadLog()) {
        // Only tags of 0xA000 or more are kept.
        if (entry.tag >= 0xA000) calls.push_back(entry.tag);
    }
    return calls;
}
