// The folder of a test of the file helpers: made for each test, removed after it, with the files
// in it named, put, read back and listed.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/common/TestFiles.h"

class FileUtilTest : public testing::Test {
protected:
    void SetUp() override { fDir = MakeTestDirectory("fileutil"); }
    void TearDown() override { std::filesystem::remove_all(fDir); }

    std::string Path(const std::string& name) const { return (fDir / name).string(); }
    void Put(const std::string& name, const std::string& contents) const {
        std::ofstream(fDir / name, std::ios::binary) << contents;
    }
    std::string Get(const std::string& name) const { return FileContents(fDir / name); }
    // The names in the test's folder, below it too: a failed save leaves no temporary file.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(fDir)) {
            names.push_back(std::filesystem::relative(entry.path(), fDir).string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path fDir;
};
