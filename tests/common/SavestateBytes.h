// A component's savestate in bytes, written as a session writes it: a probe gathers the sizes of
// its chunks, the savestate is laid out from them and the component fills it in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/Savestate.h"

// `probe` keeps what the component asked for, for tests of its chunk sizes.
template <class ProbeFn, class SaveFn>
std::vector<uint8_t> SavestateBytes(SavestateProbe& probe, ProbeFn&& fillProbe, SaveFn&& fill) {
    fillProbe(probe);
    Savestate savestate;
    EXPECT_TRUE(savestate.Layout(probe));
    fill(savestate);
    EXPECT_FALSE(savestate.Failed());
    return {savestate.GetBuffer(), savestate.GetBuffer() + savestate.GetBufferSize()};
}

// For a component with a Save for the probe and one for the savestate.
template <class Component>
std::vector<uint8_t> SavestateBytes(Component& component, SavestateProbe& probe) {
    return SavestateBytes(
        probe, [&](SavestateProbe& p) { component.Save(p); },
        [&](Savestate& s) { component.Save(s); });
}

template <class Component>
std::vector<uint8_t> SavestateBytes(Component& component) {
    SavestateProbe probe;
    return SavestateBytes(component, probe);
}
