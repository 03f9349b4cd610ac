// Archive entry names made from guest database names.
#include "common/ZipArchiveWriter.h"

#include <gtest/gtest.h>

TEST(ZipEntryNames, EntryNamesStayInsideTheirFolder) {
    // Slashes and backslashes become underscores, as do a leading dot and a dot after a dot; an
    // empty name becomes a single underscore.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Memo DB", "Memo DB"},     {"a/b\\c", "a_b_c"},   {".hidden", "_hidden"}, {"..", "__"},
        {"../x", "___x"},           {"a..b", "a._b"},      {"v1.2", "v1.2"},       {"", "_"},
        {"/abs", "_abs"},
    };
    for (const auto& [name, safe] : cases) EXPECT_EQ(SafeEntryName(name), safe) << name;
}
