/*
 * Tests the EmHAL handler chain and the process-wide state around it. Each EmHALHandler that is
 * constructed becomes the root, with the previous root as its next handler, and destroying it
 * unlinks it. EmHAL's static questions start at the root and pass down through handlers that do
 * not override them; at the end of the chain they either get a default answer or fail an
 * assertion. The serial transport registry and the cycle consumer list are global, so each test
 * removes what it installs, and the first test requires the chain to start empty.
 */
#include "emulator/hardware/EmHAL.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// A handler that answers nothing itself.
class PassHandler : public EmHALHandler {};

// Answers a few questions, as a processor block would.
class AnsweringHandler : public EmHALHandler {
public:
    explicit AnsweringHandler(uint32_t romBase) : fRomBase(romBase) {}
    uint32_t RomBaseAddress() override { return fRomBase; }
    // Kinds of 2 and above answer false without reading fLineDriver.
    bool LineDriverOn(int kind) override { return kind < 2 && fLineDriver[kind]; }
    // Gives the same kind for every UART; the default 2 matches the answer at the end of the
    // chain.
    int UartTransportKind(int) override { return fUartKind; }

    uint32_t fRomBase;
    bool fLineDriver[2] = {false, false};
    int fUartKind = 2;
};

// Open always fails and Close calls are counted, so a test can tell which way ApplyLineDriverState
// went.
class FailingTransport : public EmTransportSerialNull {
public:
    bool Open() override { return false; }
    bool Close() override {
        ++fCloses;
        return true;
    }

    int fCloses = 0;
};

TEST(EmHAL, LastConstructedHandlerIsRootAndUnlinksKeepTheChain) {
    ASSERT_EQ(EmHAL::GetRootHandler(), nullptr);
    auto a = std::make_unique<PassHandler>();
    auto b = std::make_unique<PassHandler>();
    auto c = std::make_unique<PassHandler>();
    // Building a, b and then c makes c the root, linked c to b to a, with the prev links running
    // back. Removing the middle handler joins its neighbours, and removing the root makes its next
    // handler the root.
    EXPECT_EQ(EmHAL::GetRootHandler(), c.get());
    EXPECT_EQ(c->GetNextHandler(), b.get());
    EXPECT_EQ(b->GetNextHandler(), a.get());
    EXPECT_EQ(a->GetNextHandler(), nullptr);
    EXPECT_EQ(a->GetPrevHandler(), b.get());
    EXPECT_EQ(c->GetPrevHandler(), nullptr);

    b.reset();
    EXPECT_EQ(c->GetNextHandler(), a.get());
    EXPECT_EQ(a->GetPrevHandler(), c.get());

    c.reset();
    EXPECT_EQ(EmHAL::GetRootHandler(), a.get());
    EXPECT_EQ(a->GetPrevHandler(), nullptr);

    a.reset();
    EXPECT_EQ(EmHAL::GetRootHandler(), nullptr);
}

TEST(EmHAL, DestroyingTheOldestHandlerLeavesTheRoot) {
    auto a = std::make_unique<PassHandler>();
    auto b = std::make_unique<PassHandler>();
    a.reset();
    EXPECT_EQ(EmHAL::GetRootHandler(), b.get());
    EXPECT_EQ(b->GetNextHandler(), nullptr);
    b.reset();
    EXPECT_EQ(EmHAL::GetRootHandler(), nullptr);
}

class EarlyUnlinkHandler : public EmHALHandler {
public:
    void UnlinkNow() { Unlink(); }
};

TEST(EmHAL, UnlinkingTwiceLeavesTheRestOfTheChain) {
    PassHandler a;
    {
        EarlyUnlinkHandler b;
        // Unlink is run here and again by the destructor; a must remain the lone root afterwards,
        // so the second unlink changes nothing.
        b.UnlinkNow();
        EXPECT_EQ(EmHAL::GetRootHandler(), &a);
    }  // b's destructor unlinks again
    EXPECT_EQ(EmHAL::GetRootHandler(), &a);
    EXPECT_EQ(a.GetPrevHandler(), nullptr);
}

TEST(EmHAL, QuestionsPassDownToTheHandlerThatAnswers) {
    AnsweringHandler processor(0x10C00000);
    PassHandler board;
    // board is the root but does not answer RomBaseAddress, so the question passes down to
    // processor, which was built first.
    EXPECT_EQ(EmHAL::GetRootHandler(), &board);
    EXPECT_EQ(EmHAL::RomBaseAddress(), 0x10C00000u);
}

TEST(EmHAL, ChainEndDefaults) {
    PassHandler only;
    // A lone handler that answers nothing still gets these defaults and no failure.
    // ReadLineDriverFlags clears all three flags it is given.
    EXPECT_FALSE(EmHAL::LineDriverOn(0));
    EXPECT_EQ(EmHAL::UartTransportKind(0), 2);
    EXPECT_FALSE(EmHAL::DeviceLineA(1));
    EXPECT_FALSE(EmHAL::DeviceLineB());
    EXPECT_FALSE(EmHAL::DeviceLineC());
    EXPECT_EQ(EmHAL::CyclesUntilNextEvent(12345), 0u);
    EXPECT_TRUE(EmHAL::RamBanksEnabled());
    EXPECT_FALSE(EmHAL::CardSlotQuery(0, 7904));
    EmHAL::CardRemoved(0);
    EmHAL::SetUartCycleTiming(true);
    // No transport wired: the UART has none.
    EXPECT_EQ(EmHAL::TransportForUart(0), nullptr);
    bool flags[3] = {true, true, true};
    EmHAL::ReadLineDriverFlags(flags);
    EXPECT_FALSE(flags[0] || flags[1] || flags[2]);
}

TEST(EmHAL, TransportsFollowTheUartKindAndLineDriver) {
    AnsweringHandler processor(0);
    processor.fUartKind = 1;
    // With kind 1 reported, UART 0 maps to the transport registered for kind 1, which must exist
    // before anything is installed.
    EXPECT_EQ(EmHAL::TransportForUart(0), gSerialTransports.ForKind(1));
    EXPECT_NE(EmHAL::TransportForUart(0), nullptr);

    auto failing = std::make_unique<FailingTransport>();
    FailingTransport* transport = failing.get();
    // The registry takes ownership; transport stays valid until kind 0 is replaced at the end of
    // the test.
    gSerialTransports.Install(0, std::move(failing));
    EXPECT_EQ(gSerialTransports.ForKind(0), transport);

    // Stderr is captured so the test can check that exactly one line, the failed open, was
    // printed.
    testing::internal::CaptureStderr();
    EmHAL::ApplyLineDriverState(0);  // driver off: closes
    EXPECT_EQ(transport->fCloses, 1);
    processor.fLineDriver[0] = true;
    EmHAL::ApplyLineDriverState(0);  // driver on: the open fails
    EmHAL::ApplyLineDriverState(2);  // kind 2 has no transport: nothing
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "failed to open serial transport for UART 0\n");

    // Installing null empties Installed(0), yet ForKind(0) still yields a transport, unlike kind
    // 2. This also leaves the registry as later tests expect it.
    gSerialTransports.Install(0, nullptr);
    EXPECT_NE(gSerialTransports.ForKind(0), nullptr);
    EXPECT_EQ(gSerialTransports.Installed(0), nullptr);
    EXPECT_EQ(gSerialTransports.ForKind(2), nullptr);
}

TEST(EmHAL, NullTransportSwallowsOutputAndNeverDeliversInput) {
    EmTransportSerialNull null;
    char buffer[4];
    long count = 4;
    EXPECT_TRUE(null.Open());
    // Read fails and sets the count to 0.
    EXPECT_FALSE(null.Read(buffer, count));
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(null.Write(4, "abcd"));
    EXPECT_FALSE(null.CanRead());
    EXPECT_TRUE(null.CanWrite());
    EXPECT_EQ(null.BytesInBuffer(10), 0);
    EXPECT_FALSE(null.NeedsCycleTiming());
    EmTransportSerialConfig config{9600, 2, 1, 8, 1};
    null.SetConfig(config);
    EXPECT_EQ(null.GetConfig().baud, 9600);
    EXPECT_EQ(null.GetConfig().parity, 2);
    EXPECT_EQ(null.GetConfig().hwHandshake, 1);
    EXPECT_TRUE(null.Close());
}

// Records each call as the name, the context value, a colon, the total, and "s" when stopped, as
// in "A2:7s".
std::vector<std::string> gCalls;

// A answers a deadline 10 * its context cycles ahead, B none.
uint64_t RecordA(void* context, uint64_t total, bool stopped) {
    gCalls.push_back("A" + std::to_string(*static_cast<int*>(context)) + ":" +
                     std::to_string(total) + (stopped ? "s" : ""));
    // Context 2 at total 7 gives the deadline 27.
    return total + 10 * uint64_t(*static_cast<int*>(context));
}
uint64_t RecordB(void* context, uint64_t total, bool stopped) {
    gCalls.push_back("B" + std::to_string(*static_cast<int*>(context)) + ":" +
                     std::to_string(total) + (stopped ? "s" : ""));
    return kNoCycleDeadline;
}

TEST(EmHAL, CycleConsumersAreListedOnceAndCalledInOrder) {
    int one = 1, two = 2;
    // A pair of function and context that is already listed is ignored, so three distinct pairs
    // remain.
    EmHAL::AddCycleConsumer(RecordB, &one);
    EmHAL::AddCycleConsumer(RecordA, &one);
    EmHAL::AddCycleConsumer(RecordB, &one);  // already listed
    EmHAL::AddCycleConsumer(RecordA, &two);
    EXPECT_EQ(EmHAL::CycleConsumerCount(), 3u);
    EXPECT_EQ(EmHAL::CycleConsumerDeadline(), 0u) << "a new consumer is due at once";

    gCalls.clear();
    // Consumers run in the order they were added, and the deadline becomes the smallest value
    // returned: A1 gives total+10, A2 gives total+20 and B gives none.
    EmHAL::CallCycleConsumers(0x100000000ull, false);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"B1:4294967296", "A1:4294967296",
                                                "A2:4294967296"}));
    EXPECT_EQ(EmHAL::CycleConsumerDeadline(), 0x100000000ull + 10) << "the earliest deadline";
    // Marks the consumers due again, which sets the deadline back to 0.
    EmHAL::CycleConsumersDue();
    EXPECT_EQ(EmHAL::CycleConsumerDeadline(), 0u);

    EmHAL::RemoveCycleConsumer(RecordA, &one);
    gCalls.clear();
    EmHAL::CallCycleConsumers(7, true);
    EXPECT_EQ(gCalls, (std::vector<std::string>{"B1:7s", "A2:7s"}));
    // Only A2 still returns a deadline: 7 + 10*2 = 27.
    EXPECT_EQ(EmHAL::CycleConsumerDeadline(), 27u);

    EmHAL::RemoveCycleConsumer(RecordA, &two);
    EmHAL::RemoveCycleConsumer(RecordB, &one);
    EmHAL::RemoveCycleConsumer(RecordB, &one);  // not listed: nothing
    EXPECT_EQ(EmHAL::CycleConsumerCount(), 0u);
    EmHAL::CallCycleConsumers(8, false);
    // With no consumers the deadline is kNoCycleDeadline rather than 0.
    EXPECT_EQ(EmHAL::CycleConsumerDeadline(), kNoCycleDeadline);
}

// Counts its call and removes its own pair while the list is being walked.
uint64_t RemovesItself(void* context, uint64_t, bool) {
    ++*static_cast<int*>(context);
    EmHAL::RemoveCycleConsumer(RemovesItself, context);
    return kNoCycleDeadline;
}

TEST(EmHAL, ConsumerMayRemoveItselfWhileCalled) {
    int count = 0;
    EmHAL::AddCycleConsumer(RemovesItself, &count);
    EmHAL::CallCycleConsumers(1, false);
    EXPECT_EQ(EmHAL::CycleConsumerDeadline(), 0u) << "the list changed during the call";
    EmHAL::CallCycleConsumers(2, false);
    // The second pass no longer finds it, so it has run just once.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(EmHAL::CycleConsumerCount(), 0u);
}

// Operations that every device must answer somewhere in its chain.
TEST(EmHALDeathTest, FatalOperationsAtTheEndOfTheChain) {
    // The frame is never touched: the question fails before anyone looks at it.
    alignas(16) static unsigned char frameStorage[512];
    ScreenFrame* frame = reinterpret_cast<ScreenFrame*>(frameStorage);
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"TickHardware", [] { EmHAL::TickHardware(false); }},
        {"InjectButton", [] { EmHAL::InjectButton(4, false); }},
        {"StopSound", [] { EmHAL::StopSound(); }},
        {"ClearTimerCounters", [] { EmHAL::ClearTimerCounters(); }},
        {"ReservedHook", [] { EmHAL::ReservedHook(); }},
        {"PendingInterruptLevel", [] { EmHAL::PendingInterruptLevel(); }},
        {"InterruptVectorBase", [] { EmHAL::InterruptVectorBase(); }},
        {"LcdEnabled", [] { EmHAL::LcdEnabled(); }},
        {"BacklightEnabled", [] { EmHAL::BacklightEnabled(); }},
        {"HasExternalLcd", [] { EmHAL::HasExternalLcd(); }},
        {"FillScreenFrame", [frame] { EmHAL::FillScreenFrame(*frame, true); }},
        {"LcdGrayLevels", [] { EmHAL::LcdGrayLevels(); }},
        {"DynamicRamSize", [] { EmHAL::DynamicRamSize(); }},
        {"RomWindowSize", [] { EmHAL::RomWindowSize(); }},
        {"RomBaseAddress", [] { EmHAL::RomBaseAddress(); }},
        {"RomChipSelectEnabled", [] { EmHAL::RomChipSelectEnabled(); }},
        {"SystemClockHz", [] { EmHAL::SystemClockHz(); }},
        {"SystemClockStopped", [] { EmHAL::SystemClockStopped(); }},
        {"ReadPortInput", [] { EmHAL::ReadPortInput('D'); }},
        {"ReadPortExternal", [] { EmHAL::ReadPortExternal('D'); }},
        {"PortWritten", [] { EmHAL::PortWritten('D', 0, 1); }},
        {"DescribeKeyMatrix",
         [] {
             int rows, columns;
             std::vector<uint16_t> keys;
             std::vector<bool> driven;
             EmHAL::DescribeKeyMatrix(rows, columns, keys, driven);
         }},
    };
    // Pins the list at 22 entries, so dropping one fails the test.
    ASSERT_EQ(operations.size(), 22u);
    for (const auto& [name, call] : operations) {
        SCOPED_TRACE(name);
        // EXPECT_EXIT runs the block in a child process, so the handlers exist only there. The
        // pattern must match all of stderr: the assertion on this->GetNextHandler(), then the
        // backtrace line, then a blank line.
        EXPECT_EXIT(
            {
                PassHandler a;
                PassHandler b;
                call();
            },
            testing::ExitedWithCode(1),
            "^ASSERTION FAILED: this->GetNextHandler\\(\\) in emulator/hardware/EmHAL:[0-9]+\n"
            "<backtrace unavailable>\n\n$");
    }
}

// With no handler at all, questions fail on the root check instead, even ones that have a default
// at the end of a chain.
TEST(EmHALDeathTest, QuestionWithoutAnyHandler) {
    EXPECT_EXIT(EmHAL::RamBanksEnabled(), testing::ExitedWithCode(1),
                "^ASSERTION FAILED: EmHAL::GetRootHandler\\(\\) in emulator/hardware/EmHAL:[0-9]+\n");
    EXPECT_EXIT(EmHAL::TransportForUart(0), testing::ExitedWithCode(1),
                "EmHAL::GetRootHandler\\(\\)");
}

}  // namespace
