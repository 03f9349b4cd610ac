// The database list against the small Palm OS the host plays behind the fake PACE.
#include <gtest/gtest.h>

#include <string>

#include "HostOs.h"

using namespace fakepace;

namespace {

using DbListTest = HostOsTest;

}  // namespace

// Rows 2 (no local ID) and 3 (lookup error 0x0205) are skipped with a line each. The rest keep
// their OS indices 0, 1 and 4, and the 32-character name comes back cut to 31. The local ID
// 0x00001000 is listed as ROM and 0x80002000 is not.
TEST_F(DbListTest, ListsEveryDatabaseAndSkipsTheUnreadable) {
    os->dbs = {
        {"MemoPad", 0x00001000, FourCc("memo"), FourCc("appl"), 0x0001},
        {"Saved Preferences", 0x80002000, FourCc("psys"), FourCc("sprf"), 0x0000},
        {"", 0, 0, 0, 0},  // no local ID
        {"Broken", 0x80003000, FourCc("brok"), FourCc("DATA"), 0, 0x0205},
        {std::string(32, 'N'), 0x80004000, FourCc("clpr"), FourCc("appl"), 0x0201},
    };
    std::vector<DbMetadata> list;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dbListGet(rig->soc->syscallDispatch, list));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "get DB list: unable to retrieve local ID for 0 / 2 , skipping...\n"
              "get DB list: unable to retrieve local ID for 0 / 3 , skipping...\n");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_STREQ(list[0].name, "MemoPad");
    EXPECT_EQ(list[0].creator, uint32_t(FourCc("memo")));
    EXPECT_EQ(list[0].type, uint32_t(FourCc("appl")));
    EXPECT_EQ(list[0].attributes, 1u);
    EXPECT_TRUE(list[0].rom);
    EXPECT_EQ(list[1].localID, 0x80002000u);
    EXPECT_FALSE(list[1].rom);
    EXPECT_EQ(list[1].index, 1);
    EXPECT_EQ(std::string(list[2].name), std::string(31, 'N'));
    EXPECT_EQ(list[2].attributes, 0x201u);
    EXPECT_EQ(list[2].index, 4);
    // One scratch block is allocated and freed, and trap 0xA013 is called once for the whole
    // listing.
    EXPECT_EQ(os->freed.size(), 1u);
    EXPECT_EQ(os->calls[0xA013], 1);
    EXPECT_EQ(rig->soc->syscallDispatch->nestLevel, 0);
    EXPECT_FALSE(rig->Cpu()->halted);
    // The application still stands at its marker.
    EXPECT_EQ(regs.pc, kCodeAddress + 2);
}

// Each refusal returns false and prints its reason, from scratch allocation failing to no PACE
// entry.
TEST_F(DbListTest, RefusalsSayWhy) {
    os->allocationFails = true;
    std::vector<DbMetadata> list;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dbListGet(rig->soc->syscallDispatch, list));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to get DB list: failed to allocate scratch space\n");

    rig->soc->paceHookInfo->entryAddr = 0;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(dbListGet(rig->soc->syscallDispatch, list));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "failed to get DB list: m68k syscalls not supported\n");
}
