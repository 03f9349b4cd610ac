// The session's savestate on the fake board: round trips, the words of every session-owned
// chunk, old and damaged chunks; and the image deflater against Python's zlib.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "SessionTestSupport.h"
#include "common/FileUtil.h"
#include "emulator/EmEvent.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/HostClock.h"
#include "emulator/ImageDeflater.h"
#include "emulator/SystemState.h"
#include "m68k/M68kState.h"

namespace {

using Words = std::vector<uint32_t>;
using Chunks = std::map<uint32_t, Words>;

// Builds the word byte by byte, so the result does not depend on the host's byte order.
uint32_t LE32(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24; }

// The container read independently of common/Savestate: count, (type, words) pairs, bodies.
Chunks Decode(const uint8_t* bytes, size_t size) {
    Chunks chunks;
    const uint32_t count = LE32(bytes);
    // Bodies begin after the count word and one 8-byte (type, length) pair per chunk. For one
    // chunk that is offset 12.
    size_t body = 4 + 8 * size_t{count};
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = LE32(bytes + 4 + 8 * i), words = LE32(bytes + 8 + 8 * i);
        // Keyed by type. A type that appeared twice would have both bodies appended to one entry.
        Words& chunk = chunks[type];
        for (uint32_t w = 0; w < words; ++w) chunk.push_back(LE32(bytes + body + 4 * w));
        body += 4 * size_t{words};
    }
    // Catches trailing bytes, or lengths that do not add up to the buffer.
    EXPECT_EQ(body, size);
    return chunks;
}

// Writes chunks in ascending type order, the map's order, with all headers before all bodies, the
// layout Decode reads.
std::vector<uint8_t> Encode(const Chunks& chunks) {
    Words words = {uint32_t(chunks.size())};
    for (const auto& [type, body] : chunks) {
        words.push_back(type);
        words.push_back(uint32_t(body.size()));
    }
    for (const auto& [type, body] : chunks) words.insert(words.end(), body.begin(), body.end());
    std::vector<uint8_t> bytes(words.size() * 4);
    for (size_t i = 0; i < words.size(); ++i) {
        for (int b = 0; b < 4; ++b) bytes[4 * i + b] = uint8_t(words[i] >> (8 * b));
    }
    return bytes;
}

// A text field as the container writes it: zero-padded to width + 1 bytes, whole words.
Words TextWords(const std::string& text, size_t width) {
    // Width + 1 bytes rounded up to whole words: width 16 gives 20 bytes (5 words), 32 gives 36 (9
    // words), 40 gives 44 (11 words).
    std::vector<uint8_t> field((width + 1 + 3) / 4 * 4, 0);
    std::memcpy(field.data(), text.data(), text.size());
    Words words;
    for (size_t i = 0; i < field.size(); i += 4) words.push_back(LE32(field.data() + i));
    return words;
}

Words Concat(std::initializer_list<Words> parts) {
    Words all;
    for (const Words& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

int gTailCalls;
void CountingTail() { ++gTailCalls; }

// The scripted patch manager: trap 0xA0C0 has a tail patch, every other trap nothing.
void TailForA0C0(const SystemCallContext& context, HeadpatchProc&, TailpatchProc& tail) {
    // The head patch is left as the caller passed it, and no other trap gets a tail, so a restored
    // record for another trap has a null tail.
    if (context.fTrapWord == 0xA0C0) tail = &CountingTail;
}

SystemCallContext Context(uint32_t pc, uint16_t trapWord, uint32_t extra, bool viaTrap) {
    SystemCallContext context;
    context.fPC = pc;
    // The next PC is 4 past a trap call and 2 past a jsr-a1 call: 0x10C12340 gives 0x10C12344, and
    // 0x10C15678 gives 0x10C1567A.
    context.fNextPC = pc + (viaTrap ? 4 : 2);
    context.fTrapWord = trapWord;
    context.fTrapIndex = TrapIndexOf(trapWord);
    context.fExtra = extra;
    context.fViaTrap = viaTrap;
    // The two call kinds are exclusive: exactly one flag is set.
    context.fViaJsrA1 = !viaTrap;
    return context;
}

}  // namespace

class SessionSavestateTest : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        gTailCalls = 0;
        // The host clock is fixed, and the patch source is swapped before Start, so the session
        // begins on a known day and with TailForA0C0 as its patch source.
        SetHostClock([] { return Noon(14); });
        fReplacedSource = EmPatchMgr::ReplacePatchSource(&TailForA0C0);
        ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
        Enter(kIdle);
        gSession.RunEmulation(5000);
    }
    void TearDown() override {
        EmPatchMgr::ReplacePatchSource(fReplacedSource);
        // The day handler is removed by its handle. The handle stays -1 in tests that never added
        // one.
        gSystemState = {};
        gDayChangeEvent.RemoveHandler(fDayHandle);
        SessionTest::TearDown();
    }

    std::vector<uint8_t> Save() {
        EXPECT_TRUE(gSession.SaveSavestate());
        const Savestate& state = gSession.GetSavestate();
        // Copied out, so a later save cannot change bytes a test has kept.
        return {state.GetBuffer(), state.GetBuffer() + state.GetBufferSize()};
    }
    Chunks SavedChunks() {
        std::vector<uint8_t> bytes = Save();
        return Decode(bytes.data(), bytes.size());
    }

    // Restores the buffer; the lines it logged in `log`.
    bool Restore(const std::vector<uint8_t>& bytes, std::string* log = nullptr) {
        // Stderr is captured only around the load, so `log` holds just the restore's own lines.
        testing::internal::CaptureStderr();
        const bool restored = gSession.LoadSavestate(bytes.size(), bytes.data());
        std::string err = testing::internal::GetCapturedStderr();
        if (log) *log = err;
        return restored;
    }

    void SomeState() {
        gSystemState.osVersion = 0x03503000;
        gSystemState.uiInitialized = true;
        gSystemState.trapA0A7Seen = true;
        gSystemState.hotsyncUserName = "Quarvel User";
        auto& records = EmPatchMgr::TailPatches();
        // One record per call kind: trap 0xA0C0 via trap with count 2 and a tail, and trap 0xA805
        // via jsr a1 with count 1 and no tail.
        records.push_back({Context(0x10C12340, 0xA0C0, 0x11223344, true), 2, &CountingTail});
        records.push_back({Context(0x10C15678, 0xA805, 3, false), 1, nullptr});
    }

    EmPatchMgr::PatchSource fReplacedSource;
    int32_t fDayHandle = -1;
};

TEST_F(SessionSavestateTest, SaveRestoreSaveGivesTheSameBytes) {
    SomeState();
    const std::vector<uint8_t> first = Save();
    // Remembered so the restore below can be shown to wind the processor and the cycle count back.
    const uint32_t pc = regs.pc;
    const uint64_t cycles = gSession.GetSystemCycles();

    // The device moves on; the restore takes it back.
    gSession.RunEmulation(3000);
    // Emptied so the patch records and system state after the restore can only have come from the
    // buffer.
    EmPatchMgr::TailPatches().clear();
    gSystemState = {};
    ASSERT_TRUE(Restore(first));
    EXPECT_EQ(regs.pc, pc);
    EXPECT_EQ(gSession.GetSystemCycles(), cycles);
    EXPECT_EQ(gSystemState.hotsyncUserName, "Quarvel User");
    EXPECT_EQ(gSystemState.screenDirtyMode, kScreenDirtyAll);
    ASSERT_EQ(EmPatchMgr::TailPatches().size(), 2u);
    EXPECT_EQ(EmPatchMgr::TailPatches()[0].tail, &CountingTail);
    // A restored record puts a PC hook at its next PC.
    EXPECT_EQ(gPcHookSet.count(0x10C12344), 1u);
    EXPECT_EQ(gPcHookSet.count(0x10C1567A), 1u);

    // A restored processor rechecks its interrupts first (specialflags bit 3); nothing else
    // differs, and from then on the bytes stay the same.
    const std::vector<uint8_t> second = Save();
    Chunks firstChunks = Decode(first.data(), first.size());
    firstChunks[0x10][47] |= 0x8;
    EXPECT_EQ(Decode(second.data(), second.size()), firstChunks);
    ASSERT_TRUE(Restore(second));
    // A restore of the second save followed by a save is byte-identical, so the one-bit change
    // happens only once.
    EXPECT_EQ(Save(), second);
}

TEST_F(SessionSavestateTest, SessionChunksWordByWord) {
    SomeState();
    gSession.Reset(ResetType::noext);  // holds the boot key; the reset empties the tail patches
    // The reset emptied the tail patches, so they are installed again for the save.
    SomeState();
    gSession.RunEmulation(1000);
    const uint64_t cycles = gSession.GetSystemCycles();

    const Chunks chunks = SavedChunks();
    std::map<uint32_t, size_t> sizes;
    for (const auto& [type, words] : chunks) sizes[type] = words.size();
    // 0x30: 1 + 5 + 5 words; 0x40: 3 + 11 + 1; 0x80: 2 header words + 16 records * 6; 0x1C0: 1 + 9
    // + 9.
    EXPECT_EQ(sizes, (std::map<uint32_t, size_t>{{0x10, 51}, {0x30, 11}, {0x40, 15}, {0x80, 98}, {0x1C0, 19}}));

    // Packed as year << 16 | month << 8 | day, with the month counted from 1. Noon's tm_mon 2
    // (counted from 0) names the same month.
    const uint32_t today = 2026 << 16 | 3 << 8 | 14;
    // Version 3, the device ID in 5 words, two words compared as they stand, the cycle count split
    // low word first, then the packed day.
    EXPECT_EQ(chunks.at(0x30), Concat({{3}, TextWords("PalmV", 16),
                                       {0b001, 2 << 8 | 3, uint32_t(cycles), uint32_t(cycles >> 32), today}}));
    // The final word is trapA0A7Seen, the word a version 1 chunk lacks (OldChunkVersions cuts the
    // chunk to 14 words).
    EXPECT_EQ(chunks.at(0x40), Concat({{2, 0x03503000, 1}, TextWords("Quarvel User", 40), {1}}));

    // Version 1, record count 2, then six words per record: count, PC, next PC, trap word << 16 |
    // trap index, extra, and flags (0b10 via trap, 0b01 via jsr a1).
    Words patches = {1, 2,
                     2, 0x10C12340, 0x10C12344, 0xA0C0u << 16 | 0xC0, 0x11223344, 0b10,
                     1, 0x10C15678, 0x10C1567A, 0xA805u << 16 | 5, 3, 0b01};
    // Unused record slots are written as zeros up to room for 16 records.
    patches.resize(98, 0);
    EXPECT_EQ(chunks.at(0x80), patches);
    EXPECT_EQ(chunks.at(0x1C0), Concat({{1}, TextWords("", 32), TextWords("", 32)}));
}

TEST_F(SessionSavestateTest, SixteenTailPatchesTravelSeventeenFailTheSave) {
    auto& records = EmPatchMgr::TailPatches();
    // Counts run 1 to 16 and extras 0 to 15, so the checks on record 15 show that order and fields
    // survived.
    for (uint32_t i = 0; i < 16; ++i) records.push_back({Context(0x10C10000 + 8 * i, 0xA0C0, i, true), i + 1, nullptr});
    const std::vector<uint8_t> saved = Save();
    records.clear();
    ASSERT_TRUE(Restore(saved));
    ASSERT_EQ(records.size(), 16u);
    EXPECT_EQ(records[15].count, 16u);
    EXPECT_EQ(records[15].context.fExtra, 15u);

    // The seventeenth record does not fit the chunk's 16 slots, so the whole save fails and logs.
    records.push_back({Context(0x10C20000, 0xA0C0, 0, true), 1, nullptr});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(gSession.SaveSavestate());
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "failed to save session in EmPatchMgr: too many installed tailpatches\n");
}

TEST_F(SessionSavestateTest, TailPatchThatNoLongerExistsOnlyConsumesItsCount) {
    // Trap 0xA123 gets no tail from TailForA0C0, so the restored record has a null tail. Its count
    // of 1 means one hook service at 0x10C12344 removes it without calling anything.
    EmPatchMgr::TailPatches().push_back({Context(0x10C12340, 0xA123, 0, true), 1, &CountingTail});
    const std::vector<uint8_t> saved = Save();
    ASSERT_TRUE(Restore(saved));
    ASSERT_EQ(EmPatchMgr::TailPatches().size(), 1u);
    EXPECT_EQ(EmPatchMgr::TailPatches()[0].tail, nullptr);
    ServicePcHook(0x10C12344);
    EXPECT_TRUE(EmPatchMgr::TailPatches().empty());
    EXPECT_EQ(gTailCalls, 0);
}

TEST_F(SessionSavestateTest, MisalignedBufferRestoresAsAnAlignedOne) {
    SomeState();
    const std::vector<uint8_t> saved = Save();
    // The data starts one byte into the allocation, so it is misaligned for 32-bit words.
    std::vector<uint8_t> shifted(saved.size() + 1);
    std::memcpy(shifted.data() + 1, saved.data(), saved.size());
    gSession.RunEmulation(3000);
    ASSERT_TRUE(gSession.LoadSavestate(saved.size(), shifted.data() + 1));
    const std::vector<uint8_t> fromShifted = Save();
    ASSERT_TRUE(Restore(saved));
    // Restoring from the misaligned copy and from the aligned one leads to identical next saves.
    EXPECT_EQ(Save(), fromShifted);
}

TEST_F(SessionSavestateTest, OldChunkVersions) {
    SomeState();
    Chunks chunks = SavedChunks();

    // Session chunk 2 has no date: the first check after the restore finds a new day.
    Chunks old = chunks;
    // A version 2 session chunk is the first 10 words, which drops the date word at index 10.
    old[0x30].resize(10);
    old[0x30][0] = 2;
    // SystemState chunk 1 has no trapA0A7Seen, which a restore then takes as seen.
    old[0x40].resize(14);
    old[0x40][0] = 1;
    // Cleared so the true read back after the restore comes from the restore itself.
    gSystemState.trapA0A7Seen = false;

    int dayChanges = 0;
    fDayHandle = gDayChangeEvent.AddHandler([&dayChanges] { ++dayChanges; });
    ASSERT_TRUE(Restore(Encode(old)));
    EXPECT_TRUE(gSystemState.trapA0A7Seen);
    EXPECT_EQ(gSystemState.hotsyncUserName, "Quarvel User");
    while (gSession.GetSystemCycles() < 400000) gSession.RunEmulation(20000);
    EXPECT_EQ(dayChanges, 1);
    // The next save fills in the packed day that the old chunk lacked.
    EXPECT_EQ(SavedChunks().at(0x30)[10], uint32_t(2026 << 16 | 3 << 8 | 14));
}

TEST_F(SessionSavestateTest, DamagedOrForeignSavestatesFailAndResetTheDevice) {
    SomeState();
    const Chunks chunks = SavedChunks();
    struct Case {
        const char* name;
        std::function<void(Chunks&)> damage;
        std::string log;
    } cases[] = {
        {"session chunk version 4", [](Chunks& c) { c[0x30][0] = 4; },
         "unable to restore session: savestate version mismatch\n"},
        {"another device", [](Chunks& c) {
             Words id = TextWords("PalmM505", 16);
             std::copy(id.begin(), id.end(), c[0x30].begin() + 1);
         },
         "unable to restore session: device ID does not match savestate\n"},
        {"no session chunk", [](Chunks& c) { c.erase(0x30); }, "chunk type 0x0030 not in map\n"},
        {"short session chunk", [](Chunks& c) { c[0x30].resize(8); }, "unable to restore session: damaged savestate\n"},
        {"SystemState version 3", [](Chunks& c) { c[0x40][0] = 3; },
         "error restoring SystemState: savestate version mismatch\n"},
        {"cpu version 2", [](Chunks& c) { c[0x10][0] = 2; }, "error restoring cpu68k: savestate version mismatch\n"},
        {"no cpu chunk", [](Chunks& c) { c.erase(0x10); }, "error restoring cpu68k: missing savestate\n"},
        {"PatchMgr version 2", [](Chunks& c) { c[0x80][0] = 2; },
         "error restoring PatchMgr: savestate version mismatch\n"},
        {"4 billion tail patches", [](Chunks& c) { c[0x80][1] = 0xFFFFFFFF; },
         "error restoring PatchMgr: 4294967295 tailpatches in savestate\n"},
        {"17 tail patches", [](Chunks& c) { c[0x80][1] = 17; },
         "error restoring PatchMgr: 17 tailpatches in savestate\n"},
        {"ExternalStorage version 2", [](Chunks& c) { c[0x1C0][0] = 2; },
         "unable to restore ExternalStorage: unsupported savestate version\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Chunks damaged = chunks;
        c.damage(damaged);
        // Cleared per case so each case's log shows exactly one hard reset.
        gBoardLog.clear();
        std::string log;
        EXPECT_FALSE(Restore(Encode(damaged), &log));
        EXPECT_EQ(log, c.log);
        // Every refused restore, whichever chunk fails, ends in a single hard reset and no tail
        // patches.
        EXPECT_EQ(gBoardLog, std::vector<std::string>{"reset hard"});  // a soft reset resets the blocks
        EXPECT_TRUE(EmPatchMgr::TailPatches().empty());
    }

    // Not a container at all.
    gBoardLog.clear();
    std::string log;
    // Three bytes cannot hold even the container's count word.
    EXPECT_FALSE(Restore({1, 2, 3}, &log));
    EXPECT_EQ(log, "buffer is not a valid savestate: too small for header\n");
    EXPECT_EQ(gBoardLog, std::vector<std::string>{"reset hard"});
}

TEST_F(SessionSavestateTest, ChunksTheSessionCanDoWithoutMayBeMissing) {
    SomeState();
    const Chunks chunks = SavedChunks();
    // Each of these chunks is dropped in turn and the restore still succeeds with nothing logged.
    // The session (0x30) and cpu (0x10) chunks are not optional: the damage cases refuse their
    // absence.
    for (uint32_t type : {0x40u, 0x80u, 0x1C0u}) {
        SCOPED_TRACE(type);
        Chunks fewer = chunks;
        fewer.erase(type);
        std::string log;
        EXPECT_TRUE(Restore(Encode(fewer), &log));
        EXPECT_EQ(log, "");
    }
}

TEST_F(SessionSavestateTest, OverlongUserNameIsCutSoTheNextSaveWorks) {
    Chunks chunks = SavedChunks();
    Words name = TextWords(std::string(40, 'n'), 40);
    // 0x6E is 'n'. All 11 words, 44 bytes, are filled, so the field has no terminating zero.
    for (Words::iterator it = name.begin(); it != name.end(); ++it) *it = 0x6E6E6E6E;  // no zero byte
    std::copy(name.begin(), name.end(), chunks[0x40].begin() + 3);
    ASSERT_TRUE(Restore(Encode(chunks)));
    // The restore keeps only the 40-character width.
    EXPECT_EQ(gSystemState.hotsyncUserName, std::string(40, 'n'));
    // Succeeds because the kept name fits the field it is saved back into.
    EXPECT_TRUE(gSession.SaveSavestate());
}

// ---------------------------------------------------------------------------------------------
// ImageDeflater

namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> Payload(size_t length) {
    std::vector<uint8_t> bytes(length);
    uint32_t x = 12345;
    for (size_t i = 0; i < length; ++i) {
        // Half noise, half runs: compressible, but not to nothing.
        x = x * 1103515245 + 12345;
        // Blocks of 4096 bytes alternate. Even blocks hold i / 64, which gives runs of 64 equal
        // bytes. Odd blocks hold bits 16 to 23 of the linear congruential state.
        bytes[i] = (i / 4096) % 2 ? uint8_t(x >> 16) : uint8_t(i / 64);
    }
    return bytes;
}

}  // namespace

TEST(ImageDeflaterTest, OutputInflatesWithPythonZlib) {
    const std::vector<uint8_t> payload = Payload(300000);
    // A small start makes the buffer grow several times.
    ImageDeflater deflater(ImageDeflater::kHeaderSize + 1024);
    ASSERT_TRUE(deflater.Begin());
    for (size_t at = 0; at < payload.size(); at += 70000) {
        // 300000 bytes go in as four 70000-byte writes and a final 20000-byte write.
        ASSERT_TRUE(deflater.Write(payload.data() + at, std::min<size_t>(70000, payload.size() - at)));
    }
    ASSERT_TRUE(deflater.Finish());
    // The Python check takes the first 12 bytes as the header and inflates the rest as a zlib
    // stream, so the header is filled in after Finish.
    std::memcpy(deflater.Header(), "QUARVELHEADR", 12);
    EXPECT_GT(deflater.Capacity(), ImageDeflater::kHeaderSize + 1024);

    // The process ID keeps concurrent test runs out of each other's directories.
    const fs::path dir = fs::temp_directory_path() / ("quarvel-deflater-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::span<const uint8_t> out = deflater.Output();
    ASSERT_EQ(WriteFileAtomically((dir / "out").string(), out.data(), out.size()), WriteFileResult::kOk);
    ASSERT_EQ(WriteFileAtomically((dir / "payload").string(), payload.data(), payload.size()), WriteFileResult::kOk);
    const std::string check = std::string(PYTHON_EXECUTABLE) +
                              " -c \"import sys, zlib; out = open(sys.argv[1], 'rb').read(); "
                              "sys.exit(0 if out[:12] == b'QUARVELHEADR' and "
                              "zlib.decompress(out[12:]) == open(sys.argv[2], 'rb').read() else 1)\" " +
                              (dir / "out").string() + " " + (dir / "payload").string();
    // The command exits 0 only when the header matches and the inflated bytes equal the payload.
    EXPECT_EQ(std::system(check.c_str()), 0);
    fs::remove_all(dir);
}

TEST(ImageDeflaterTest, GrowsByHalfUpToTheCap) {
    // 100 bytes: 12 + 88; then (3 * 88 + 36) / 2 = 150, 3 * 138 + 36 = 450 / 2 = 225, then the cap.
    ImageDeflater deflater(100, 300);
    ASSERT_TRUE(deflater.Begin());
    EXPECT_TRUE(deflater.GrowOutput());
    EXPECT_EQ(deflater.Capacity(), 150u);
    EXPECT_TRUE(deflater.GrowOutput());
    EXPECT_EQ(deflater.Capacity(), 225u);
    EXPECT_TRUE(deflater.GrowOutput());
    EXPECT_EQ(deflater.Capacity(), 300u);
    // At the cap, growing fails and the capacity stays where it was.
    EXPECT_FALSE(deflater.GrowOutput());
    EXPECT_EQ(deflater.Capacity(), 300u);
}

TEST(ImageDeflaterTest, PayloadBeyondTheCapFailsCleanly) {
    const std::vector<uint8_t> payload = Payload(200000);
    // Output is capped at 4096 bytes, too few for 200000 bytes of which half are noise.
    ImageDeflater deflater(ImageDeflater::kHeaderSize + 1024, 4096);
    ASSERT_TRUE(deflater.Begin());
    const bool written = deflater.Write(payload.data(), payload.size()) && deflater.Finish();
    EXPECT_FALSE(written);
    EXPECT_LE(deflater.Output().size(), 4096u);
    EXPECT_FALSE(deflater.Write(payload.data(), 10));  // the stream has ended
}
