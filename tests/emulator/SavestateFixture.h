// Savestate fixtures that scripts write at build time, and loading one into a register block.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/Savestate.h"
#include "emulator/hardware/EmRegs.h"

inline std::vector<uint8_t> ReadSavestateFixture(const std::string& directory, const std::string& name) {
    std::ifstream in(directory + "/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), {}};
}

// Loads `bytes` into the block; the lines it logged go to `log`. False when the restore failed.
inline bool LoadBlock(EmRegs& block, const std::vector<uint8_t>& bytes, std::string* log = nullptr) {
    SavestateLoader loader;
    if (!loader.Load(bytes.data(), bytes.size())) return false;
    testing::internal::CaptureStderr();
    block.Load(loader);
    std::string lines = testing::internal::GetCapturedStderr();
    if (log) *log = lines;
    return !loader.Failed();
}
