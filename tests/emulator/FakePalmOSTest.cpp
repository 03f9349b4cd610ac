/*
 * Helpers for tests that boot a fake Palm OS ROM in a session and inspect guest memory from the
 * host. Boot picks the ROM image that fits the device's processor, can poke a ROM version into the
 * fake OS's configuration, and runs the emulation until the OS sets its booted word. UseFakeBoard
 * swaps a device's board builder for one that adds only a FakeProcessorBlock, and TearDown puts
 * every swapped builder back. ReadLog walks the fake OS's log area in guest memory, and the hex
 * helpers build expected bytes and match bytes against nibble patterns.
 */
#include "FakePalmOSTest.h"

#include <cctype>

#include "emulator/EmDevice.h"
#include "emulator/hardware/EmBankMapped.h"
#include "emulator/hardware/EmBankRegs.h"
#include "emulator/hardware/EmMemory.h"

void FakePalmOSTest::Boot(int32_t deviceId, uint32_t romVersion) {
    // The image whose card flags the device's processor accepts.
    const uint32_t flags = EmDevice(deviceId).Descriptor().flags;
    // The 328 flag is checked before the VZ flag, and a device with neither gets the plain image.
    const char* rom = (flags & kDeviceFlag328) ? "rom_fakeos_328" : (flags & kDeviceFlagVZ) ? "rom_fakeos_vz" : "rom_fakeos";
    ASSERT_TRUE(Start(deviceId, rom));
    // A romVersion of 0 leaves the configuration word as the ROM image has it.
    if (romVersion) EmMemHostWriteLong(FAKEOS_CFG_ROM_VERSION, romVersion);
    RunUntilBooted();
}

void FakePalmOSTest::UseFakeBoard(int32_t deviceId) {
    // ReplaceBoard returns the builder it replaces, and TearDown uses the saved builder to restore
    // the device.
    fExtraBoards.push_back({deviceId, EmRegsFactory::ReplaceBoard(deviceId, [](const EmDevice& device) {
                                EmBankRegs::AddBlock(std::make_unique<FakeProcessorBlock>(device.GetID()));
                            })});
}

void FakePalmOSTest::TearDown() {
    SessionTest::TearDown();
    // Runs after SessionTest::TearDown, so the session is shut down before the original builders
    // come back.
    for (auto& [id, builder] : fExtraBoards) EmRegsFactory::ReplaceBoard(id, builder);
    fExtraBoards.clear();
}

void FakePalmOSTest::RunUntilBooted() {
    // Gives up after 100 slices of 10000 each; the assertion below then reports that the OS never
    // booted.
    for (int slice = 0; slice < 100 && EmMemHostReadLong(FAKEOS_BOOTED) != 1; ++slice) gSession.RunEmulation(10000);
    ASSERT_EQ(EmMemHostReadLong(FAKEOS_BOOTED), 1u) << "the fake Palm OS did not boot";
}

emuptr FakePalmOSTest::EntryTarget(uint32_t entry) {
    const emuptr branch = kCodeStart + entry;
    // entry is the offset of a branch instruction from kCodeStart. Its 16-bit displacement sits at
    // branch + 2, is sign-extended, and counts from that word. For example, a displacement of
    // 0x0010 targets branch + 0x12, and 0xFFFE targets branch itself.
    return branch + 2 + uint32_t(int32_t(int16_t(EmMemHostReadWord(branch + 2))));
}

void FakePalmOSTest::ClearLog() {
    EmMemHostWriteLong(FAKEOS_LOG_HEAD, 0);
    EmMemHostWriteLong(FAKEOS_LOG_WRAPS, 0);
    // Zeroing the first data word leaves a zero tag at the start of the log area.
    EmMemHostWriteWord(FAKEOS_LOG_DATA, 0);
}

std::vector<FakeOsLogEntry> FakePalmOSTest::ReadLog() {
    std::vector<FakeOsLogEntry> entries;
    // After a wrap the oldest entries are overwritten, so the log is not read in order and the
    // test fails instead.
    if (EmMemHostReadLong(FAKEOS_LOG_WRAPS) != 0) {
        ADD_FAILURE() << "the fake OS's log ring wrapped";
        return entries;
    }
    const uint32_t head = EmMemHostReadLong(FAKEOS_LOG_HEAD);
    for (uint32_t offset = 0; offset < head;) {
        const emuptr entry = FAKEOS_LOG_DATA + offset;
        FakeOsLogEntry read{uint16_t(EmMemHostReadWord(entry)), {}};
        const uint32_t length = EmMemHostReadWord(entry + 2);
        read.bytes.resize(length);
        EmMemHostReadBlock(read.bytes.data(), entry + 4, length);
        entries.push_back(std::move(read));
        // Each entry holds a tag word, a length word and its bytes padded to an even count. A
        // length of 3 therefore advances the offset by 4 + 4 = 8.
        offset += 4 + ((length + 1) & ~1u);
    }
    return entries;
}

std::vector<FakeOsLogEntry> FakePalmOSTest::EntriesOf(uint16_t tag) {
    std::vector<FakeOsLogEntry> entries;
    for (FakeOsLogEntry& entry : ReadLog()) {
        if (entry.tag == tag) entries.push_back(std::move(entry));
    }
    return entries;
}

std::vector<uint8_t> HexBytes(const std::string& hex) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : hex) {
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    }
    // Whitespace is dropped first, so spacing in the text does not matter. A final odd digit is
    // ignored.
    for (size_t i = 0; i + 1 < digits.size(); i += 2) bytes.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return bytes;
}

::testing::AssertionResult MatchesPattern(const std::vector<uint8_t>& bytes, const std::string& pattern) {
    std::string nibbles;
    for (char c : pattern) {
        if (!std::isspace(static_cast<unsigned char>(c))) nibbles += c;
    }
    // Each pattern character stands for one nibble, so the pattern must spell exactly two
    // characters per byte.
    if (nibbles.size() != 2 * bytes.size()) {
        return ::testing::AssertionFailure() << bytes.size() << " bytes where the pattern has " << nibbles.size() / 2;
    }
    for (size_t i = 0; i < nibbles.size(); ++i) {
        const char want = nibbles[i];
        if (want == '?') continue;
        if (want == 'P') {
            // 8 nibbles: one address inside the mapped window.
            const size_t at = i / 2;
            // 'P' takes 8 nibbles. The seven characters after it are skipped without being read,
            // so the pattern still spells the full width, and the address is read big-endian from
            // the byte where P falls.
            i += 7;
            if (at + 4 > bytes.size()) return ::testing::AssertionFailure() << "pointer past the end at byte " << at;
            const uint32_t address = uint32_t(bytes[at]) << 24 | bytes[at + 1] << 16 | bytes[at + 2] << 8 | bytes[at + 3];
            if (address < EmBankMapped::kWindowStart) {
                return ::testing::AssertionFailure() << "byte " << at << ": 0x" << std::hex << address
                                                     << " is no mapped host address";
            }
            continue;
        }
        // Even positions compare the high nibble of a byte and odd positions the low nibble. '?'
        // matches either one.
        const unsigned nibble = (i % 2 == 0) ? bytes[i / 2] >> 4 : bytes[i / 2] & 0xF;
        if (unsigned(std::stoul(std::string(1, want), nullptr, 16)) != nibble) {
            return ::testing::AssertionFailure() << "byte " << i / 2 << " is 0x" << std::hex << int(bytes[i / 2]);
        }
    }
    return ::testing::AssertionSuccess();
}
