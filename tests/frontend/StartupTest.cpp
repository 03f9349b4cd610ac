// Start-up and session launch on the ROM kit's images, with the session tests' fake board
// standing in for the device's hardware.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "../emulator/SessionTestSupport.h"
#include "common/FileUtil.h"
#include "common/Md5.h"
#include "emulator/EmPalmOS.h"
#include "emulator/EmPatchMgr.h"
#include "emulator/ExternalStorage.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/MemoryRegion.h"
#include "frontend/Commands.h"
#include "frontend/Launch.h"
#include "frontend/SessionImage.h"
#include "frontend/Startup.h"
#include "m68k/M68kState.h"
#include "native/GdbStub.h"

namespace {

namespace fs = std::filesystem;

// The fake board with an SD slot that takes any card.
class CardSlotBoard : public FakeProcessorBlock {
public:
    using FakeProcessorBlock::FakeProcessorBlock;
    // Only slot 0 reports a card slot, whatever the second argument asks. MountCardAtStartup and
    // the save tests expect a mounted card in slot 0.
    bool CardSlotQuery(int slot, uint32_t) override { return slot == 0; }
    // Records each insertion as "card in <slot>" in gBoardLog, so a test can see the mount reached
    // the board.
    void CardInserted(int slot, CardImage&) override { gBoardLog.push_back("card in " + std::to_string(slot)); }
};

// Builder handed to EmRegsFactory::ReplaceBoard: it registers one CardSlotBoard carrying the
// device's ID as a bank block.
void BuildCardSlotBoard(const EmDevice& device) {
    EmBankRegs::AddBlock(std::make_unique<CardSlotBoard>(device.GetID()));
}

// Command environment that counts PrintUsage calls, so tests can check that a wrong argument count
// prints usage. Exit does nothing here.
class RecordingEnvironment : public cli::CommandEnvironment {
public:
    void PrintUsage() override { ++usages; }
    void Exit() override {}
    int usages = 0;
};

class StartupTest : public SessionTest {
protected:
    // Calls the base SetUp first, then swaps in the card-slot builder for kPalmV and keeps the old
    // builder in fPrevious so TearDown can put it back. The scratch directory name carries the
    // process id, so concurrent test processes each get their own directory.
    void SetUp() override {
        SessionTest::SetUp();
        fPrevious = EmRegsFactory::ReplaceBoard(kPalmV, &BuildCardSlotBoard);
        fDirectory = fs::temp_directory_path() / ("quarvel-startup-" + std::to_string(getpid()));
        fs::create_directories(fDirectory);
    }
    // Undoes SetUp in reverse. It unmounts cards and clears the card registry and restored keys,
    // so the next test starts with no card. It then restores the previous PalmV builder and
    // deletes the scratch files, and only then calls the base TearDown.
    void TearDown() override {
        gExternalStorage.UnmountAllCards();
        gExternalStorage.ClearCardRegistry();
        gExternalStorage.SetRestoredKeys({}, {});
        EmRegsFactory::ReplaceBoard(kPalmV, fPrevious);
        fs::remove_all(fDirectory);
        SessionTest::TearDown();
    }

    // Joins the build-time FIXTURE_DIR with a file name.
    std::string Fixture(const char* name) { return std::string{FIXTURE_DIR} + "/" + name; }
    // Writes `card` to card.img and starts the EZ ROM with it mounted, as --mount does.
    void StartWithCard(const std::vector<uint8_t>& card) {
        // Uses ASSERT, so a failure only returns from this helper. Callers wrap it in
        // ASSERT_NO_FATAL_FAILURE so the test stops too.
        ASSERT_EQ(WriteFileAtomically(Temp("card.img"), card.data(), card.size()), WriteFileResult::kOk);
        FrontendOptions options;
        options.imagePath = Fixture("rom_launch_ez.rom");
        options.mountImage = Temp("card.img");
        // StartSession leaves a stub in fGdbStub, which later tests query through GetState and
        // BoundPort.
        ASSERT_TRUE(Capture([&] { return StartSession(options, fGdbStub); }).ok);
    }
    std::string Temp(const char* name) { return (fDirectory / name).string(); }

    struct Output {
        bool ok;
        std::string out, err;
    };
    // Captures stdout and stderr around the action and returns its boolean with both texts.
    // Actions that report nothing useful return true so they fit this shape.
    template <typename F>
    Output Capture(F&& action) {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        bool ok = action();
        // Flushes stdout before reading the capture, so text still in the C stdio buffer is
        // counted.
        std::fflush(stdout);
        std::string out = testing::internal::GetCapturedStdout();
        return {ok, out, testing::internal::GetCapturedStderr()};
    }

    // Encodes a session image from the EZ ROM fixture, the given device id, memory and optional
    // savestate, and writes it under the scratch directory. The returned path is what LaunchImage
    // is then given.
    std::string WriteImage(const char* name, std::string_view deviceId, std::span<const uint8_t> memory,
                           std::span<const uint8_t> savestate = {}) {
        std::vector<uint8_t> rom;
        EXPECT_TRUE(ReadFileToBuffer(Fixture("rom_launch_ez.rom"), rom));
        std::optional<std::vector<uint8_t>> bytes = EncodeSessionImage({deviceId, rom, memory, savestate});
        EXPECT_TRUE(bytes);
        std::string path = Temp(name);
        EXPECT_EQ(WriteFileAtomically(path, bytes->data(), bytes->size()), WriteFileResult::kOk);
        return path;
    }

    // Per-process scratch directory; TearDown removes it with everything the tests wrote.
    fs::path fDirectory;
    // Board builder that was in place before SetUp, restored in TearDown.
    EmRegsFactory::BoardBuilder fPrevious = nullptr;
    // Owned by the fixture so it lives across StartSession calls within one test.
    std::unique_ptr<GdbStub> fGdbStub;
};

// With no device ID, LaunchImage picks PalmV for the EZ ROM. It prints the ROM info between
// 80-character rules to stdout and nothing to stderr, and the session then runs for a positive
// cycle count.
TEST_F(StartupTest, RomLaunch) {
    Output result = Capture([&] { return LaunchImage(Fixture("rom_launch_ez.rom"), std::nullopt); });
    ASSERT_TRUE(result.ok) << result.err;
    EXPECT_TRUE(result.out.starts_with("ROM info\n" + std::string(80, '=') + "\nCard version:          3\n"));
    EXPECT_TRUE(result.out.ends_with(std::string(80, '=') + "\nusing device: PalmV\n")) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(gSession.IsRunnable());
    EXPECT_EQ(gSession.GetDevice()->GetID(), kPalmV);
    EXPECT_GT(gSession.RunEmulation(1000), 0);
}

// Appends the word least significant byte first: 0x80000004 becomes 04 00 00 80, the same bytes
// SaveImage finds at offset 4 of a written image.
void PutWord(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Each case must fail, and only the end of stderr is compared, because some failures print earlier
// lines first. The garbage file prints two lines, and only their last part is checked.
TEST_F(StartupTest, LaunchRefusals) {
    struct Case {
        std::string path;
        std::optional<std::string> deviceId;
        std::string errEnd;
    };
    // 64 bytes of 0x5A are not a session image. As a ROM they are refused because they are too
    // short for a card header.
    std::vector<uint8_t> garbage(64, 0x5A);
    ASSERT_EQ(WriteFileAtomically(Temp("garbage.bin"), garbage.data(), garbage.size()), WriteFileResult::kOk);
    // Files that start as session images: their failure names what is wrong, not a ROM's.
    auto sessionLike = [&](const char* name, std::initializer_list<uint32_t> words) {
        std::vector<uint8_t> bytes;
        for (uint32_t word : words) PutWord(bytes, word);
        EXPECT_EQ(WriteFileAtomically(Temp(name), bytes.data(), bytes.size()), WriteFileResult::kOk);
        return Temp(name);
    };
    const std::string damaged = " is a damaged session image: ";
    // Only the magic and the version word, the same second word a version 4 image carries, so the
    // header is cut short.
    const std::string cut = sessionLike("cut.img", {kSessionImageMagic, 0x80000004});
    // Version word one above what SaveImage writes, refused as newer than this program reads.
    const std::string newer = sessionLike("newer.img", {kSessionImageMagic, 0x80000005, 0, 0});
    // A version 4 header with a length of 100 followed by 0x5A bytes, which fail as damaged
    // compressed contents.
    const std::string noise = sessionLike("noise.img", {kSessionImageMagic, 0x80000004, 100, 0x5A5A5A5A, 0x5A5A5A5A});
    // A version 2 header whose sections claim a 5-byte device id and a 1000-byte ROM. The file has
    // no bytes after its header words, so the sizes do not add up.
    const std::string table = sessionLike("table.img", {kSessionImageMagic, 0x80000002, 5, 0, 1000, 0, 0, 0});
    // The last cases are not session images: the EZ ROM with a device it does not support, a ROM
    // of an unsupported kind, the garbage file, and a missing file whose error carries the
    // system's message.
    const Case cases[] = {
        {cut, std::nullopt, cut + damaged + "the header is cut short\n"},
        {newer, std::nullopt, newer + damaged + "it is of a newer version than this program reads\n"},
        {noise, std::nullopt, noise + damaged + "its compressed contents are damaged\n"},
        {table, std::nullopt, table + damaged + "its sections do not add up to its size\n"},
        {Fixture("rom_launch_ez.rom"), "PalmM505", "deviceId not supported by ROM\n"},
        {Fixture("rom_launch_alien.rom"), std::nullopt, "unsupported ROM\n"},
        {Temp("garbage.bin"), std::nullopt,
         "unable to read ROM --- not a valid ROM image?\nnot a supported ROM: the file is too short to hold a card "
         "header\n"},
        {Temp("missing.bin"), std::nullopt, "unable to open " + Temp("missing.bin") + ": No such file or directory\n"},
    };
    for (const Case& c : cases) {
        Output result = Capture([&] { return LaunchImage(c.path, c.deviceId); });
        EXPECT_FALSE(result.ok) << c.path;
        EXPECT_TRUE(result.err.ends_with(c.errEnd)) << result.err;
    }
}

// Launches the ROM first so MemoryBlock has its real size, then copies all of it. Only the first
// 4096 bytes get a pattern, e.g. byte 1 = 1*31+7 = 38, so a restore is told apart from plain ROM
// start-up.
TEST_F(StartupTest, SessionImageRestoresMemory) {
    ASSERT_TRUE(Capture([&] { return LaunchImage(Fixture("rom_launch_ez.rom"), std::nullopt); }).ok);
    std::vector<uint8_t> memory(MemoryBlock::Data(), MemoryBlock::Data() + MemoryBlock::Size());
    for (size_t i = 0; i < 4096; ++i) memory[i] = static_cast<uint8_t>(i * 31 + 7);
    std::string path = WriteImage("ram.img", "PalmV", memory);

    // The image is launched twice, once with no device ID and once naming its own PalmV, and both
    // must restore. Teardown before each launch means nothing of the previous session is left.
    for (std::optional<std::string> deviceId : {std::optional<std::string>{}, std::optional<std::string>{"PalmV"}}) {
        gSession.Teardown();
        Output result = Capture([&] { return LaunchImage(path, deviceId); });
        ASSERT_TRUE(result.ok) << result.err;
        EXPECT_EQ(result.out, "restoring session image\n");
        ASSERT_EQ(MemoryBlock::Size(), memory.size());
        EXPECT_TRUE(std::equal(memory.begin(), memory.end(), MemoryBlock::Data()));
        EXPECT_EQ(gSession.GetDevice()->GetID(), kPalmV);
    }
}

// Images older than version 4 carry RAM, and from version 2 a 1 KiB block after it that a
// restore must not write over this block's own region table.
TEST_F(StartupTest, OlderImagesRestoreRam) {
    ASSERT_TRUE(Capture([&] { return LaunchImage(Fixture("rom_launch_ez.rom"), std::nullopt); }).ok);
    // RAM region size of the running device, used as the RAM section size of both hand-built
    // images.
    const uint32_t ramSize = MemoryBlock::RegionSize(MemoryRegion::ram);
    // Last 1 KiB of the memory block as start-up left it. Both restores must leave it unchanged.
    const std::vector<uint8_t> trailer(MemoryBlock::Data() + MemoryBlock::Size() - 1024,
                                       MemoryBlock::Data() + MemoryBlock::Size());
    std::vector<uint8_t> rom;
    ASSERT_TRUE(ReadFileToBuffer(Fixture("rom_launch_ez.rom"), rom));
    std::vector<uint8_t> ram(ramSize);
    // RAM pattern i*7+3, e.g. byte 2 = 17, checked after each restore.
    for (size_t i = 0; i < ram.size(); ++i) ram[i] = static_cast<uint8_t>(i * 7 + 3);

    // Version 2 image: magic, version word, then header words including 5 for the length of
    // "PalmV", the ROM size, and ramSize + 1024. After them come the id, ROM, RAM and a 1 KiB
    // block of 0xAB.
    std::vector<uint8_t> v2;
    PutWord(v2, kSessionImageMagic);
    PutWord(v2, 0x80000002);
    for (uint32_t word : {5u, 0u, uint32_t(rom.size()), ramSize + 1024, 0x12345678u, 0u}) PutWord(v2, word);
    v2.insert(v2.end(), {'P', 'a', 'l', 'm', 'V'});
    v2.insert(v2.end(), rom.begin(), rom.end());
    v2.insert(v2.end(), ram.begin(), ram.end());
    v2.insert(v2.end(), 1024, 0xAB);

    // Oldest layout: magic, then three words ending with the ROM size and RAM size, then ROM and
    // RAM, with no device id and no trailing block.
    std::vector<uint8_t> legacy;
    PutWord(legacy, kSessionImageMagic);
    for (uint32_t word : {0u, uint32_t(rom.size()), ramSize}) PutWord(legacy, word);
    legacy.insert(legacy.end(), rom.begin(), rom.end());
    legacy.insert(legacy.end(), ram.begin(), ram.end());

    // RAM is zeroed before each launch, so a match proves the restore wrote it. The unchanged
    // trailer proves the 0xAB block did not land on the region table.
    for (const std::vector<uint8_t>* file : {&v2, &legacy}) {
        ASSERT_EQ(WriteFileAtomically(Temp("old.img"), file->data(), file->size()), WriteFileResult::kOk);
        std::memset(MemoryBlock::Data(), 0, ramSize);
        Output result = Capture([&] { return LaunchImage(Temp("old.img"), std::nullopt); });
        ASSERT_TRUE(result.ok) << result.err;
        EXPECT_TRUE(std::equal(ram.begin(), ram.end(), MemoryBlock::RegionPointer(MemoryRegion::ram)));
        EXPECT_TRUE(std::equal(trailer.begin(), trailer.end(), MemoryBlock::Data() + MemoryBlock::Size() - 1024));
    }
}

TEST_F(StartupTest, SessionImageRefusals) {
    ASSERT_TRUE(Capture([&] { return LaunchImage(Fixture("rom_launch_ez.rom"), std::nullopt); }).ok);
    std::vector<uint8_t> memory(MemoryBlock::Data(), MemoryBlock::Data() + MemoryBlock::Size());
    // Sixteen zero bytes, not a savestate the session accepts.
    std::vector<uint8_t> savestate(16, 0);
    // One byte shorter than the device's memory block, so the memory section cannot be restored.
    std::vector<uint8_t> shortMemory(memory.begin(), memory.end() - 1);

    struct Case {
        std::string path;
        std::optional<std::string> deviceId;
        std::string err;  // the last line
    };
    const Case cases[] = {
        {WriteImage("v.img", "PalmV", memory), "PalmIIIx", "device ID PalmIIIx does not match session ID PalmV\n"},
        {WriteImage("sym.img", "Symbol1700", memory), std::nullopt, "failed to restore image\n"},
        {WriteImage("none.img", "NoSuchDevice", memory), std::nullopt, "failed to restore image\n"},
        {WriteImage("mem.img", "PalmV", shortMemory), std::nullopt, "failed to restore image\n"},
        {WriteImage("state.img", "PalmV", memory, savestate), std::nullopt, "failed to restore image\n"},
    };
    // Each refusal happens after "restoring session image" was printed, and only stderr's last
    // line is compared.
    for (const Case& c : cases) {
        Output result = Capture([&] { return LaunchImage(c.path, c.deviceId); });
        EXPECT_FALSE(result.ok) << c.path;
        EXPECT_EQ(result.out, "restoring session image\n") << c.path;
        EXPECT_TRUE(result.err.ends_with(c.err)) << c.path << ": " << result.err;
    }
    // Relaunches two of the images to check that earlier stderr lines name the cause the last line
    // leaves out.
    Output symbol = Capture([&] { return LaunchImage(Temp("sym.img"), std::nullopt); });
    EXPECT_NE(symbol.err.find("Symbol1700: device has no emulated hardware"), std::string::npos) << symbol.err;
    Output none = Capture([&] { return LaunchImage(Temp("none.img"), std::nullopt); });
    EXPECT_NE(none.err.find("device id mismatch"), std::string::npos) << none.err;
}

TEST_F(StartupTest, MountCardAtStartup) {
    // A 32768-byte card (64 blocks of 512) filled with 0xE5.
    std::vector<uint8_t> card(64 * 512, 0xE5);
    std::string cardPath = Temp("card.img");
    ASSERT_EQ(WriteFileAtomically(cardPath, card.data(), card.size()), WriteFileResult::kOk);

    FrontendOptions options;
    options.imagePath = Fixture("rom_launch_ez.rom");
    options.mountImage = cardPath;
    // Cleared first, so the later check shows StartSession sets it.
    gHostClipboardAvailable = false;
    Output result = Capture([&] { return StartSession(options, fGdbStub); });
    ASSERT_TRUE(result.ok) << result.err;
    EXPECT_TRUE(gHostClipboardAvailable);
    EXPECT_TRUE(result.out.ends_with("using device: PalmV\n" + cardPath + " mounted successfully\n")) << result.out;
    ASSERT_EQ(gExternalStorage.MountedCardSlot(), 0);
    EXPECT_EQ(gBoardLog.back(), "card in 0");

    EXPECT_EQ(fGdbStub->GetState(), GdbStub::kIdle);  // no --listen: the stub stays idle

    // Port 65536 is port 0 to the stub: the system chooses one.
    FrontendOptions listen;
    listen.imagePath = Fixture("rom_launch_ez.rom");
    // 65536 with a missing ELF: the session still starts and listens. The ELF failure is reported
    // on stdout, not as a start-up failure.
    listen.listenPort = 65536;
    listen.debugApp = Temp("missing.elf");
    Output listening = Capture([&] { return StartSession(listen, fGdbStub); });
    ASSERT_TRUE(listening.ok);
    EXPECT_EQ(fGdbStub->GetState(), GdbStub::kListening);
    EXPECT_NE(fGdbStub->BoundPort(), 0);
    EXPECT_TRUE(listening.out.ends_with("failed to read " + Temp("missing.elf") + ": No such file or directory\n")) << listening.out;
}

TEST_F(StartupTest, SaveImage) {
    ASSERT_TRUE(Capture([&] { return LaunchImage(Fixture("rom_launch_ez.rom"), std::nullopt); }).ok);
    RecordingEnvironment env;
    // No arguments and three arguments are both wrong for save-image, so usage is printed twice.
    for (std::vector<std::string> arguments : {std::vector<std::string>{}, {"a", "b", "c"}}) {
        CmdSaveImage(arguments, env, nullptr);
    }
    EXPECT_EQ(env.usages, 2);

    // A card file argument with no card mounted is refused with a message.
    Output noCard = Capture([&] {
        CmdSaveImage({Temp("s.img"), Temp("c.img")}, env, nullptr);
        return true;
    });
    EXPECT_EQ(noCard.out, "no mounted card\n");

    // A session whose savestate cannot be written: nothing is written, and an image already
    // there stays.
    const uint8_t previous[] = {1, 2, 3};
    ASSERT_EQ(WriteFileAtomically(Temp("s.img"), previous, sizeof previous), WriteFileResult::kOk);
    // Seventeen distinct tail patches make EmPatchMgr fail to save. The session image is then
    // never written, so the three bytes already in s.img stay.
    for (uint32_t i = 0; i < 17; ++i) EmPatchMgr::TailPatches().push_back({{0x10C10000 + 4 * i, 0x10C10004 + 4 * i}});
    Output failed = Capture([&] {
        CmdSaveImage({Temp("s.img")}, env, nullptr);
        return true;
    });
    EXPECT_EQ(failed.out, "saving session image to '" + Temp("s.img") + "'\nfailed to serialize session image\n");
    EXPECT_EQ(failed.err,
              "failed to save session in EmPatchMgr: too many installed tailpatches\nfailed to save savestate\n");
    std::vector<uint8_t> kept;
    ASSERT_TRUE(ReadFileToBuffer(Temp("s.img"), kept));
    EXPECT_EQ(kept, std::vector<uint8_t>(previous, previous + 3));

    // An unwritable place: the message names it, the old image stays.
    EmPatchMgr::TailPatches().clear();
    // The parent directory does not exist, so opening the file fails and the error names the path.
    Output unwritable = Capture([&] {
        CmdSaveImage({Temp("missing/s.img")}, env, nullptr);
        return true;
    });
    EXPECT_TRUE(unwritable.out.ends_with("failed to open " + Temp("missing/s.img") + ": No such file or directory\n")) << unwritable.out;

    Output saved = Capture([&] {
        CmdSaveImage({Temp("s.img")}, env, nullptr);
        return true;
    });
    EXPECT_EQ(saved.out, "saving session image to '" + Temp("s.img") + "'\n");
    EXPECT_EQ(saved.err, "");
    std::vector<uint8_t> written;
    ASSERT_TRUE(ReadFileToBuffer(Temp("s.img"), written));
    // The first four bytes are the magic written least significant byte first. The next four are
    // 0x80000004, the word read back as version 4.
    ASSERT_GE(written.size(), 8u);
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.begin() + 8),
              (std::vector<uint8_t>{0x03, 0x01, 0x15, 0x20, 0x04, 0x00, 0x00, 0x80}));
    // Parsing the written file gives back version 4, PalmV, a memory section the size of the whole
    // block and exactly the session's savestate bytes.
    SessionImage image;
    ASSERT_TRUE(ReadSessionImage(written, image));
    EXPECT_EQ(image.version, 4u);
    EXPECT_EQ(image.deviceId, "PalmV");
    EXPECT_EQ(image.memory.size(), MemoryBlock::Size());
    const Savestate& state = gSession.GetSavestate();
    EXPECT_TRUE(std::equal(image.savestate.begin(), image.savestate.end(), state.GetBuffer(),
                           state.GetBuffer() + state.GetBufferSize()));
}

namespace {

// What a running device is: its registers, its cycle total and its memory.
struct DeviceState {
    // Register file, cycle total and full memory copy of one moment, compared as a whole.
    M68kRegisters regs;
    uint64_t cycles;
    std::vector<uint8_t> memory;
    // Collects the compared register fields into a tuple so equality is a single tuple comparison.
    auto Cpu() const {
        return std::tuple(std::vector<uint32_t>(regs.reg, regs.reg + 16), regs.usp, regs.isp, regs.sr, regs.pc,
                          regs.intmask, regs.s, regs.stopped, regs.vbr, regs.specialflags);
    }
    bool operator==(const DeviceState& other) const {
        return Cpu() == other.Cpu() && cycles == other.cycles && memory == other.memory;
    }
};

// Fetching register 19 first makes regs.sr current before the global regs are copied.
DeviceState Snapshot() {
    gCPU68K->GetRegister(19);  // packs the status register
    return {regs, gSession.GetSystemCycles(), {MemoryBlock::Data(), MemoryBlock::Data() + MemoryBlock::Size()}};
}

}  // namespace

// Saved, run on, restored: the device is where it was saved, and from there runs exactly as it
// did the first time.
TEST_F(StartupTest, SavedSessionContinuesWhereItWas) {
    ASSERT_TRUE(Capture([&] { return LaunchImage(Fixture("rom_launch_count.rom"), std::nullopt); }).ok);
    // Runs the counting ROM for 20000 cycles so the saved state is past start-up.
    gSession.RunEmulation(20000);
    RecordingEnvironment env;
    // An empty stderr means the save went through.
    ASSERT_EQ(Capture([&] {
                  CmdSaveImage({Temp("s.img")}, env, nullptr);
                  return true;
              }).err,
              "");
    const DeviceState saved = Snapshot();
    // Runs on 30000 cycles. The state must differ from the saved one, or the restore check below
    // would prove nothing.
    gSession.RunEmulation(30000);
    const DeviceState later = Snapshot();
    ASSERT_FALSE(later == saved);

    Output restored = Capture([&] { return LaunchImage(Temp("s.img"), std::nullopt); });
    ASSERT_TRUE(restored.ok) << restored.err;
    EXPECT_EQ(restored.out, "restoring session image\n");
    // A restored processor rechecks its interrupts once; the rest is as saved.
    DeviceState now = Snapshot();
    // Bit 0x8 of specialflags is the one allowed to differ. After its check it is copied from the
    // saved state so the full comparison covers everything else.
    EXPECT_EQ(now.regs.specialflags & ~0x8u, saved.regs.specialflags & ~0x8u);
    now.regs.specialflags = saved.regs.specialflags;
    EXPECT_TRUE(now == saved);
    // The long at guest address 0x2000 must equal the saved register 0.
    EXPECT_EQ(EmMemHostReadLong(0x2000), saved.regs.reg[0]);

    // The same 30000 cycles after the restore must reach exactly the state reached the first time.
    gSession.RunEmulation(30000);
    EXPECT_TRUE(Snapshot() == later);
}

TEST_F(StartupTest, SessionImageOfAnotherDeviceIsRefused) {
    ASSERT_TRUE(Capture([&] { return LaunchImage(Fixture("rom_launch_count.rom"), std::nullopt); }).ok);
    RecordingEnvironment env;
    Capture([&] {
        CmdSaveImage({Temp("s.img")}, env, nullptr);
        return true;
    });

    // A device ID that differs from the image's PalmV is refused before any restore.
    Output named = Capture([&] { return LaunchImage(Temp("s.img"), "PalmM505"); });
    EXPECT_FALSE(named.ok);
    EXPECT_EQ(named.err, "device ID PalmM505 does not match session ID PalmV\n");

    // The image's header names another device than its savestate does.
    const Savestate& state = gSession.GetSavestate();
    // Header says NR70 while the savestate comes from a PalmV session, with an empty memory
    // section. The refusal is three lines, from the savestate up to the image.
    std::string path = WriteImage("other.img", "NR70", {}, {state.GetBuffer(), state.GetBufferSize()});
    Output other = Capture([&] { return LaunchImage(path, std::nullopt); });
    EXPECT_FALSE(other.ok);
    EXPECT_EQ(other.err,
              "unable to restore session: device ID does not match savestate\nfailed to restore savestate\n"
              "failed to restore image\n");
}

// The card is re-keyed by what it holds now and written before the savestate is attempted.
TEST_F(StartupTest, SaveImageWritesAndRekeysTheCard) {
    std::vector<uint8_t> card(64 * 512, 0xE5);
    ASSERT_NO_FATAL_FAILURE(StartWithCard(card));
    ASSERT_EQ(gExternalStorage.MountedCardSlot(), 0);

    std::vector<uint8_t> block(512, 0x42);
    // Writes 512 bytes of 0x42 through the mounted image at index 3. The expected card mirrors it
    // at offset 3*512.
    ASSERT_TRUE(gExternalStorage.MountedImage(0)->Write(block.data(), 3));
    std::copy(block.begin(), block.end(), card.begin() + 3 * 512);

    RecordingEnvironment env;
    Output saved = Capture([&] {
        CmdSaveImage({Temp("s.img"), Temp("saved-card.img")}, env, nullptr);
        return true;
    });
    EXPECT_TRUE(saved.out.starts_with("saving session image to '" + Temp("s.img") + "'\n")) << saved.out;
    // After save-image, the mounted card's key is the MD5 hex of its current contents, block 3
    // included.
    EXPECT_EQ(gExternalStorage.MountedKey(0), Md5Hex(card.data(), static_cast<uint32_t>(card.size())));
    std::vector<uint8_t> written;
    ASSERT_TRUE(ReadFileToBuffer(Temp("saved-card.img"), written));
    EXPECT_EQ(written, card);
}

// The session would be written over the card just written: one file for both is refused
// before anything is written.
TEST_F(StartupTest, SaveImageRefusesOneFileForBothImages) {
    std::vector<uint8_t> card(64 * 512, 0xE5);
    ASSERT_NO_FATAL_FAILURE(StartWithCard(card));
    RecordingEnvironment env;
    // The second path differs in text by a "." component but names the same file. Both are
    // refused, and the file is never created.
    for (const std::string& second : {Temp("both.img"), (fDirectory / "." / "both.img").string()}) {
        Output refused = Capture([&] {
            CmdSaveImage({Temp("both.img"), second}, env, nullptr);
            return true;
        });
        EXPECT_EQ(refused.out, "cannot save the session image and the card to the same file " + Temp("both.img") + "\n");
        EXPECT_FALSE(fs::exists(fDirectory / "both.img"));
    }
}

// Quitting with guest writes on the card that were never saved says so and names save-card;
// only the user's save-card writes the card.
TEST_F(StartupTest, SaveCardAndTheUnsavedCardWarning) {
    RecordingEnvironment env;
    ASSERT_TRUE(Capture([&] { return LaunchImage(Fixture("rom_launch_ez.rom"), std::nullopt); }).ok);
    // With no card, save-card reports it and the warning prints nothing, so stdout holds just that
    // one line.
    Output noCard = Capture([&] {
        CmdSaveCard({Temp("c.img")}, env, nullptr);
        WarnOfUnsavedCard();
        return true;
    });
    EXPECT_EQ(noCard.out, "no mounted card\n");

    std::vector<uint8_t> card(64 * 512, 0xE5);
    ASSERT_NO_FATAL_FAILURE(StartWithCard(card));
    // Right after mounting, the device has written nothing, so there is no warning.
    EXPECT_EQ(Capture([] { WarnOfUnsavedCard(); return true; }).out, "") << "nothing written yet";

    std::vector<uint8_t> block(512, 0x42);
    ASSERT_TRUE(gExternalStorage.MountedImage(0)->Write(block.data(), 3));
    EXPECT_EQ(Capture([] { WarnOfUnsavedCard(); return true; }).out,
              "the card in slot 0 holds changes the device made that were never saved; they are dropped "
              "(\"save-card <image>\" saves them before quitting)\n");
    // The device's write reached the mounted image but not card.img on disk.
    std::vector<uint8_t> untouched;
    ASSERT_TRUE(ReadFileToBuffer(Temp("card.img"), untouched));
    EXPECT_EQ(untouched, card);

    // save-card takes exactly one argument, so none and two both print usage.
    for (std::vector<std::string> arguments : {std::vector<std::string>{}, {"a", "b"}}) {
        CmdSaveCard(arguments, env, nullptr);
    }
    EXPECT_EQ(env.usages, 2);
    // After save-card, the warning prints nothing: the saved file holds the device's changes.
    Output saved = Capture([&] {
        CmdSaveCard({Temp("saved.img")}, env, nullptr);
        WarnOfUnsavedCard();
        return true;
    });
    EXPECT_EQ(saved.out, "successfully saved " + Temp("saved.img") + "\n");
    std::copy(block.begin(), block.end(), card.begin() + 3 * 512);
    std::vector<uint8_t> written;
    ASSERT_TRUE(ReadFileToBuffer(Temp("saved.img"), written));
    EXPECT_EQ(written, card);
}

// The save-image row of the command table carries this usage text and description and dispatches
// to CmdSaveImage.
TEST(CommandTableTest, SaveImageRow) {
    auto commands = QuarvelCommands();
    auto row = std::find_if(commands.begin(), commands.end(),
                            [](const cli::Command& c) { return std::string_view{c.name} == "save-image"; });
    ASSERT_NE(row, commands.end());
    EXPECT_STREQ(row->usage, "save-image <image_file> [card_image_file]");
    EXPECT_STREQ(row->description, "Save image file.");
    EXPECT_EQ(row->handler, &CmdSaveImage);
}

}  // namespace
