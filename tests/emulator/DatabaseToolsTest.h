// The database tools on the fake Palm OS with its data manager switched on: the images the
// Python fixture writer built, and the fake OS's database table read back from its RAM.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FakePalmOSTest.h"

// One file of the fixture directory, whole.
std::vector<uint8_t> Fixture(const std::string& name);

// A database as the fake data manager holds it.
struct FakeDbEntry {
    uint8_t attributes = 0;
    uint32_t uniqueId = 0;
    uint32_t type = 0;
    uint16_t id = 0;
    uint32_t chunkId = 0;
    std::vector<uint8_t> data;
};
struct FakeDb {
    uint32_t localId = 0;  // 0: no such database
    std::vector<uint8_t> header;  // the row's first 72 bytes, laid out as an image header's
    std::vector<uint8_t> appInfo, sortInfo;
    std::vector<FakeDbEntry> entries;
};

class DatabaseToolsTest : public FakePalmOSTest {
protected:
    void TearDown() override;

    // Boots the fake OS with its data manager at the given ROM version; `failTrap` fails its
    // `failNth` call with `failErr`.
    void BootDataManager(uint32_t romVersion, uint16_t failTrap = 0, uint16_t failErr = 0, uint16_t failNth = 1);
    static void FailTrap(uint16_t trap, uint16_t err, uint16_t nth = 1);

    // InstallDatabase's line on standard output.
    static std::string Install(const std::vector<uint8_t>& image);

    static FakeDb FindDb(const std::string& name);
    static std::vector<std::string> DbNames();
    // The trap words of the log, those of the data manager and ExgDBRead only.
    static std::vector<uint16_t> DataManagerCalls();
};
