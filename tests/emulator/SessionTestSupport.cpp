/*
 * A fake processor block and session fixture for the emulator tests. SessionTest::SetUp points the
 * board builders for three devices at BuildFakeBoard and clears the kNoBoard builder, keeping each
 * previous builder in fReplaced; TearDown tears the session down and reinstates them.
 * FakeProcessorBlock records its construction, init, resets, teardown, buttons and UART timing as
 * text in gBoardLog, which tests compare, and fgCurrent points at the most recently constructed
 * block. Start loads a ROM file and initialises the session, Enter points the CPU at a routine,
 * and Noon gives a fixed local host time.
 */
#include "SessionTestSupport.h"

#include <ctime>
#include <memory>

#include "common/FileUtil.h"
#include "emulator/EmDevice.h"
#include "emulator/HostClock.h"
#include "emulator/hardware/EmBankRegs.h"
#include "m68k/M68kState.h"

std::vector<std::string> gBoardLog;

// These statics outlive each block. SessionTest::SetUp resets all but fgCurrent before each test.
uint32_t FakeProcessorBlock::fgClockHz = 200000;
bool FakeProcessorBlock::fgClockStopped = false;
bool FakeProcessorBlock::fgRomSelectOff = false;
FakeProcessorBlock* FakeProcessorBlock::fgCurrent = nullptr;

FakeProcessorBlock::FakeProcessorBlock(int32_t deviceId)
    : fDeviceId(deviceId), fStore(0x1000), fCPUAtConstruction(gCPU68K) {
    fgCurrent = this;
    gBoardLog.push_back("construct " + std::to_string(deviceId));
}

FakeProcessorBlock::~FakeProcessorBlock() {
    // Only cleared when this block is still the current one, so destroying an older block leaves a
    // newer one's pointer in place.
    if (fgCurrent == this) fgCurrent = nullptr;
    gBoardLog.push_back("destroy " + std::to_string(fDeviceId));
}

void FakeProcessorBlock::Initialize() { gBoardLog.push_back("init " + std::to_string(fDeviceId)); }
// Damage tests expect exactly "reset hard" after a refused restore.
void FakeProcessorBlock::Reset(bool hard) { gBoardLog.push_back(hard ? "reset hard" : "reset soft"); }
void FakeProcessorBlock::Teardown() { gBoardLog.push_back("teardown " + std::to_string(fDeviceId)); }

void FakeProcessorBlock::BuildHandlerTable() {
    InstallDefaultHandlers();
    // The default handlers are installed first, then the register word handlers over 0x100 from
    // the block's start address.
    InstallHandlers(StartAddress(), &EmRegs::ReadRegisterWords, &EmRegs::WriteRegisterWords, 0x100);
}

// As the Dragonball models: one button event per tick when the session has one.
void FakeProcessorBlock::TickHardware(bool) {
    // At most one queued button event is taken per tick.
    if (gSession.HasButtonEvent()) fButtonsTaken.push_back(gSession.NextButtonEvent());
}

void FakeProcessorBlock::InjectButton(int button, bool released) {
    gBoardLog.push_back("button " + std::to_string(button) + (released ? " up" : " down"));
}

void FakeProcessorBlock::SetUartCycleTiming(bool on) { gBoardLog.push_back(on ? "uart timing on" : "uart timing off"); }

namespace {

void BuildFakeBoard(const EmDevice& device) {
    EmBankRegs::AddBlock(std::make_unique<FakeProcessorBlock>(device.GetID()));
}

}  // namespace

void SessionTest::SetUp() {
    gBoardLog.clear();
    FakeProcessorBlock::fgClockHz = 200000;
    FakeProcessorBlock::fgClockStopped = false;
    FakeProcessorBlock::fgRomSelectOff = false;
    // Each previous builder is kept, so TearDown can reinstate it in the same order.
    for (int32_t id : {kPalmV, kPalmM505, kSzRedwood}) {
        fReplaced.push_back({id, EmRegsFactory::ReplaceBoard(id, &BuildFakeBoard)});
    }
    fReplaced.push_back({kNoBoard, EmRegsFactory::ReplaceBoard(kNoBoard, nullptr)});
}

void SessionTest::TearDown() {
    // The session is torn down first, while the fake builders are still installed.
    gSession.Teardown();
    for (auto& [id, builder] : fReplaced) EmRegsFactory::ReplaceBoard(id, builder);
    fReplaced.clear();
    SetHostClock({});
    gDebugger.ResetForSession();
}

bool SessionTest::Start(int32_t deviceId, const std::string& romName) {
    std::vector<uint8_t> bytes;
    std::string path = std::string(QUARVEL_ROM_DIR) + "/" + romName + ".rom";
    // On a failed read the expectation fails, and an empty ROM is still passed to Initialize.
    EXPECT_TRUE(ReadFileToBuffer(path, bytes)) << path;
    auto rom = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), rom.get());
    return gSession.Initialize(std::make_shared<EmDevice>(deviceId), std::move(rom), uint32_t(bytes.size()));
}

void SessionTest::Enter(emuptr entry) {
    EmCPU68K* cpu = gSession.GetCPU();
    ASSERT_TRUE(cpu);
    cpu->SetRegister(19, 0x2700);
    cpu->SetSP(0x3000);
    cpu->SetPC(entry);
}

int64_t Noon(int day) {
    std::tm noon{};
    noon.tm_year = 2026 - 1900;
    noon.tm_mon = 2;
    noon.tm_mday = day;
    noon.tm_hour = 12;
    // tm_isdst -1 lets mktime decide daylight saving, so the result is local noon on that day as a
    // time_t.
    noon.tm_isdst = -1;
    return int64_t(std::mktime(&noon));
}
