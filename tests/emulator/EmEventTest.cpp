/*
 * Tests EmEvent, a list of callbacks. AddHandler returns a handle that counts up from 1.
 * RemoveHandler drops the handler with that handle and ignores handles it does not hold. Dispatch
 * calls the remaining handlers in the order they were added and passes each of them the same
 * arguments.
 */
#include "emulator/EmEvent.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(EmEvent, HandlesCountFromOneAndRemovalKeepsTheOrder) {
    EmEvent<> event;
    std::string calls;
    // Makes a closure that appends its own letter, so the final string shows which handlers ran
    // and in what order.
    auto append = [&calls](char c) { return [&calls, c] { calls += c; }; };
    EXPECT_EQ(event.AddHandler(append('a')), 1);
    EXPECT_EQ(event.AddHandler(append('b')), 2);
    EXPECT_EQ(event.AddHandler(append('c')), 3);
    event.RemoveHandler(2);
    event.Dispatch();
    EXPECT_EQ(calls, "ac");

    // Handles only grow: a new handler never takes a removed one's handle.
    EXPECT_EQ(event.AddHandler(append('d')), 4);
    calls.clear();
    event.Dispatch();
    EXPECT_EQ(calls, "acd");
}

TEST(EmEvent, RemovingAnUnknownOrRemovedHandleChangesNothing) {
    EmEvent<> event;
    int count = 0;
    event.AddHandler([&count] { ++count; });
    int32_t second = event.AddHandler([&count] { count += 10; });
    event.RemoveHandler(second);
    event.RemoveHandler(second);
    event.RemoveHandler(0);
    event.RemoveHandler(99);
    EXPECT_EQ(event.HandlerCount(), 1u);
    event.Dispatch();
    EXPECT_EQ(count, 1);
}

TEST(EmEvent, SameCallbackTwiceIsCalledTwice) {
    EmEvent<bool> line;
    std::vector<bool> levels;
    auto record = [&levels](bool level) { levels.push_back(level); };
    // The same callable added twice gets two handles and is called twice; removing one handle
    // leaves the other in place.
    int32_t first = line.AddHandler(record);
    line.AddHandler(record);
    line.Dispatch(true);
    line.RemoveHandler(first);
    line.Dispatch(false);
    EXPECT_EQ(levels, (std::vector<bool>{true, true, false}));
}

TEST(EmEvent, DispatchWithoutHandlersDoesNothing) {
    EmEvent<double, double> event;
    event.Dispatch(-1.0, -1.0);
    EXPECT_EQ(event.HandlerCount(), 0u);
}

TEST(EmEvent, ArgumentsReachEveryHandler) {
    std::vector<std::pair<double, double>> tones;
    // gPwmSoundEvent is global, so the handler is removed before the test ends to keep it out of
    // later tests.
    int32_t handle = gPwmSoundEvent.AddHandler(
        [&tones](double frequency, double duty) { tones.emplace_back(frequency, duty); });
    gPwmSoundEvent.Dispatch(440.0, 0.5);
    gPwmSoundEvent.Dispatch(-1.0, -1.0);
    gPwmSoundEvent.RemoveHandler(handle);
    EXPECT_EQ(tones, (std::vector<std::pair<double, double>>{{440.0, 0.5}, {-1.0, -1.0}}));
}

TEST(EmEvent, HandlerRemovingItselfDuringDispatchIsSafe) {
    EmEvent<> event;
    int32_t self = 0;
    int calls = 0;
    // The handler removes itself and adds a new handler during the dispatch. The test fixes only
    // that it ran at least once and that one handler remains, not whether the new handler runs in
    // the same dispatch.
    self = event.AddHandler([&] {
        ++calls;
        event.RemoveHandler(self);
        event.AddHandler([&calls] { calls += 100; });
    });
    event.Dispatch();
    EXPECT_GE(calls, 1);
    EXPECT_EQ(event.HandlerCount(), 1u);
}

}  // namespace
