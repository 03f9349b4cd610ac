// OS-level state kept beside the session: what the patches learn about the running Palm OS and
// which part of the screen the guest has written since the frontend last drew it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

#include "common/Savestate.h"
#include "emulator/EmEvent.h"

enum : uint8_t {
    kScreenDirtyNone = 0,   // nothing written since the last frame
    kScreenDirtyRange = 1,  // [screenDirtyLow, screenDirtyHigh] was written
    kScreenDirtyAll = 2,    // the whole screen must be redrawn
};

struct SystemState {
    static constexpr size_t kMaxUserNameLength = 40;

    // Dispatched after the frontend presents a frame: the display blocks renew the meta-memory
    // marks of their frame buffers, so that the guest's next writes to it reach the dirty range.
    EmEvent<> screenRemarkEvent;

    uint32_t osVersion = 0;
    bool uiInitialized = false;
    bool trapA0A7Seen = false;
    std::string hotsyncUserName;

    uint8_t screenDirtyMode = kScreenDirtyAll;
    uint32_t screenDirtyLow = 0;
    uint32_t screenDirtyHigh = 0;

    // Takes a written range into the dirty range; a whole-screen refresh stays one.
    void WidenScreenDirty(uint32_t low, uint32_t high) {
        if (screenDirtyMode == kScreenDirtyNone) {
            screenDirtyLow = low;
            screenDirtyHigh = high;
            screenDirtyMode = kScreenDirtyRange;
        } else if (screenDirtyMode == kScreenDirtyRange) {
            screenDirtyLow = std::min(screenDirtyLow, low);
            screenDirtyHigh = std::max(screenDirtyHigh, high);
        }
    }

    // A register write that changes the whole picture (geometry, colours): the next frame
    // redraws every line.
    void MarkWholeScreenDirty() { screenDirtyMode = kScreenDirtyAll; }

    // Savestate chunk 0x40: the OS version, the two flags and the HotSync user name. A restore
    // marks the whole screen dirty; false (with its line) for a newer chunk. A missing chunk
    // changes nothing.
    static constexpr SavestateChunkType kChunkType = 0x40;
    void Save(SavestateProbe& probe) const;
    void Save(Savestate& savestate) const;
    bool Load(SavestateLoader& loader);
};

inline SystemState gSystemState;
