// Suspend contexts, the suspend manager and the network proxy's reset.
#include <gmock/gmock.h>

#include "SessionTestSupport.h"
#include "emulator/suspend/SuspendManager.h"
#include "m68k/M68kState.h"
#include "network/NetworkProxy.h"

using ::testing::HasSubstr;

namespace {

// Copies the listed bytes into a new heap buffer that the caller owns and writes the byte count
// into `length`. The RPC tests hand both the buffer and the length to SuspendContextNetworkRpc as
// its request.
std::unique_ptr<uint8_t[]> Bytes(std::initializer_list<uint8_t> bytes, uint32_t& length) {
    auto buffer = std::make_unique<uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), buffer.get());
    length = uint32_t(bytes.size());
    return buffer;
}

}  // namespace

class SuspendTest : public SessionTest {
protected:
    // Cancels any context still held before the session is torn down. A test that ends while
    // suspended would otherwise leave a context behind, and the next Suspend would hit the
    // single-context assertion shown in SecondContextIsABrokenInvariant.
    void TearDown() override {
        SuspendManager::CancelPending();
        SessionTest::TearDown();
    }
};

TEST_F(SuspendTest, ClipboardCopyHoldsItsTextUntilResumed) {
    // A clipboard copy sets suspendPending but not suspendRequiresStackAccess. Its Resume both
    // releases the manager and clears the pending flag.
    SuspendManager::Suspend<SuspendContextClipboardCopy>("caf\xC3\xA9");
    ASSERT_TRUE(SuspendManager::IsSuspended());
    EXPECT_TRUE(gSession.suspendPending);
    EXPECT_FALSE(gSession.suspendRequiresStackAccess);
    auto* context = SuspendManager::GetContext();
    ASSERT_EQ(context->GetKind(), SuspendContext::Kind::clipboardCopy);
    auto* copy = static_cast<SuspendContextClipboardCopy*>(context);
    EXPECT_EQ(copy->GetClipboardContent(), "caf\xC3\xA9");
    copy->Resume();
    EXPECT_FALSE(SuspendManager::IsSuspended());
    EXPECT_FALSE(gSession.suspendPending);
}

TEST_F(SuspendTest, PasteLimitsTheTextAndPassesAnEmptyOneAsNull) {
    struct Case {
        std::string text;
        bool expectNull;
        uint32_t expectLength;
    };
    // Empty text reaches the callback as a null pointer with length 0. Text of 1500 characters is
    // cut to its first 1000, and short text passes whole, for example "hello" with length 5.
    const Case cases[] = {
        {"", true, 0},
        {"hello", false, 5},
        {std::string(1500, 'x'), false, 1000},
    };
    for (const Case& c : cases) {
        // Sentinel values, a non-null pointer of 1 and a length of 12345, make a callback that was
        // never invoked fail the checks. `calls` proves that each Resume invokes the callback
        // exactly once.
        const char* seenText = reinterpret_cast<const char*>(1);
        uint32_t seenLength = 12345;
        int calls = 0;
        SuspendManager::Suspend<SuspendContextClipboardPaste>([&](const char* text, uint32_t length) {
            seenText = text;
            seenLength = length;
            ++calls;
        });
        auto* paste = static_cast<SuspendContextClipboardPaste*>(SuspendManager::GetContext());
        paste->Resume(c.text.c_str(), uint32_t(c.text.size()));
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(seenText == nullptr, c.expectNull);
        EXPECT_EQ(seenLength, c.expectLength);
        EXPECT_FALSE(SuspendManager::IsSuspended());
    }
}

TEST_F(SuspendTest, RpcHandsTheResponseOverOrCancelsOnce) {
    uint32_t length = 0;
    std::vector<uint8_t> response;
    int cancels = 0;
    SuspendManager::Suspend<SuspendContextNetworkRpc>(
        [&](const uint8_t* bytes, uint32_t size) { response.assign(bytes, bytes + size); }, [&] { ++cancels; },
        Bytes({1, 2, 3}, length), length);
    // Unlike a clipboard copy, a network RPC sets suspendRequiresStackAccess.
    EXPECT_TRUE(gSession.suspendRequiresStackAccess);
    auto* rpc = static_cast<SuspendContextNetworkRpc*>(SuspendManager::GetContext());
    uint32_t requestLength = 0;
    const uint8_t* request = rpc->GetRequest(requestLength);
    ASSERT_EQ(requestLength, 3u);
    EXPECT_EQ(request[2], 3);
    const uint8_t answer[] = {9, 8};
    // Delivering the response runs the response callback, never the cancel callback, and ends the
    // suspension.
    rpc->ReceiveResponse(answer, 2);
    EXPECT_EQ(response, (std::vector<uint8_t>{9, 8}));
    EXPECT_EQ(cancels, 0);
    EXPECT_FALSE(SuspendManager::IsSuspended());

    SuspendManager::Suspend<SuspendContextNetworkRpc>([](const uint8_t*, uint32_t) {}, [&] { ++cancels; },
                                                      Bytes({1}, length), length);
    // Cancel through the base-class pointer runs the cancel callback once and clears
    // suspendRequiresStackAccess as well as the suspension.
    SuspendManager::GetContext()->Cancel();
    EXPECT_EQ(cancels, 1);
    EXPECT_FALSE(SuspendManager::IsSuspended());
    EXPECT_FALSE(gSession.suspendRequiresStackAccess);
}

TEST_F(SuspendTest, SecondContextIsABrokenInvariant) {
    SuspendManager::Suspend<SuspendContextClipboardCopy>("x");
    // A second Suspend while a context is held ends the process with the manager's assertion, so a
    // caller must always resume or cancel first.
    EXPECT_EXIT(SuspendManager::Suspend<SuspendContextClipboardCopy>("y"), ::testing::ExitedWithCode(1),
                "ASSERTION FAILED: fgContext == nullptr");
}

TEST_F(SuspendTest, ProxyResetClosesAnOpenNetLibAndCancelsItsCall) {
    int closes = 0;
    // Counts close notifications so the test can tell whether Reset reports a close.
    int32_t handle = gNetworkProxy.CloseEvent().AddHandler([&] { ++closes; });
    int connects = 0;
    int cancels = 0;
    SuspendManager::Suspend<SuspendContextNetworkConnect>(
        [&] {
            ++connects;
            // Opened inside the connect callback brings the proxy's open count to 1 before the
            // reset is tested.
            gNetworkProxy.Opened();
        },
        [&] { ++cancels; });
    static_cast<SuspendContextNetworkConnect*>(SuspendManager::GetContext())->Resume();
    EXPECT_EQ(connects, 1);
    EXPECT_EQ(gNetworkProxy.GetOpenCount(), 1u);

    uint32_t length = 0;
    SuspendManager::Suspend<SuspendContextNetworkRpc>([](const uint8_t*, uint32_t) {}, [&] { ++cancels; },
                                                      Bytes({7}, length), length);
    // With the proxy open, Reset fires the close event once, cancels the pending RPC through its
    // cancel callback, and drops the open count to 0.
    gNetworkProxy.Reset();
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(cancels, 1);
    EXPECT_EQ(gNetworkProxy.GetOpenCount(), 0u);
    EXPECT_FALSE(SuspendManager::IsSuspended());

    // Closed: nothing to tell; a clipboard context is not the proxy's.
    SuspendManager::Suspend<SuspendContextClipboardCopy>("x");
    // Now the proxy is closed: Reset fires no close event and leaves the clipboard context
    // suspended.
    gNetworkProxy.Reset();
    EXPECT_EQ(closes, 1);
    EXPECT_TRUE(SuspendManager::IsSuspended());
    gNetworkProxy.CloseEvent().RemoveHandler(handle);
}

TEST_F(SuspendTest, NetworkCallInsideANestedCallIsCancelledSoAnExceptionCannotEndTheHost) {
    ASSERT_TRUE(Start(kPalmV, "rom_session_ez"));
    Enter(kIdle);
    int cancels = 0;
    // nestLevel 1 stands for a 68k call nested inside the host. Both network contexts below are
    // cancelled as soon as they are suspended, each with a stderr line.
    gSession.nestLevel = 1;
    testing::internal::CaptureStderr();
    uint32_t length = 0;
    SuspendManager::Suspend<SuspendContextNetworkRpc>([](const uint8_t*, uint32_t) {}, [&] { ++cancels; },
                                                      Bytes({7}, length), length);
    SuspendManager::Suspend<SuspendContextNetworkConnect>([] {}, [&] { ++cancels; });
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr("network call inside a nested 68k call"));
    // One cancel from the RPC and one from the connect, with nothing left suspended.
    EXPECT_EQ(cancels, 2);
    EXPECT_FALSE(SuspendManager::IsSuspended());

    // The guest now takes an exception over that stack: the host goes on.
    gSession.GetCPU()->EnterException(4);
    // The exception pushes a 6-byte 68000 frame, the status word plus a 4-byte program counter, so
    // A7 drops from 0x3000 to 0x2FFA and the host keeps running.
    EXPECT_EQ(regs.reg[15], 0x3000u - 6);
    gSession.nestLevel = 0;

    // At the top level the context is kept.
    SuspendManager::Suspend<SuspendContextNetworkConnect>([] {}, [&] { ++cancels; });
    // Back at nest level 0, the same connect call stays suspended instead of being cancelled.
    EXPECT_TRUE(SuspendManager::IsSuspended());
}

TEST(ThreadSafeQueueTest, BoundsAndOrder) {
    // Capacity 3: enqueuing 1 to 5 while dropping the oldest leaves 3, 4, 5, and Dequeue returns
    // 3. That frees one slot, so Enqueue(6) fits and Enqueue(7) overflows into the assertion.
    EmThreadSafeQueue<int> queue(3);
    EXPECT_EQ(queue.FreeSlots(), 3);
    for (int i = 1; i <= 5; ++i) queue.EnqueueDroppingOldest(i);
    EXPECT_EQ(queue.Count(), 3);
    EXPECT_EQ(queue.FreeSlots(), 0);
    EXPECT_EQ(queue.Dequeue(), 3);
    EXPECT_EXIT(
        {
            queue.Enqueue(6);
            queue.Enqueue(7);
        },
        ::testing::ExitedWithCode(1), "ASSERTION FAILED: fMaxSize == 0");
    queue.Clear();
    // Dequeue on an empty queue is an assertion failure, not an empty result.
    EXPECT_EXIT(queue.Dequeue(), ::testing::ExitedWithCode(1), "ASSERTION FAILED: fContainer.size\\(\\) > 0");

    // The default-constructed queue has no bound, so 100 plain Enqueue calls all fit.
    EmThreadSafeQueue<int> unbounded;
    for (int i = 0; i < 100; ++i) unbounded.Enqueue(i);
    EXPECT_EQ(unbounded.Count(), 100);
}
