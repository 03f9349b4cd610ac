// The run loop's "anything unusual?" word: one bit for each condition that sends it down the
// slow path before an instruction (a GDB client attached, the emulation stopped by the
// debugger, PC hooks armed, a suspension pending). The fields that hold those conditions are
// AttentionFlags, which keep their bit up to date on every store, so the loop tests one word
// per instruction instead of four fields of two objects.
#pragma once

#include <cstdint>

inline uint32_t gRunAttention = 0;

enum : uint32_t {
    kAttentionDebugger = 0x1,  // Debugger::fActive
    kAttentionBreak = 0x2,     // Debugger::fBreakReason
    kAttentionPcHooks = 0x4,   // EmCPUSession::pcHooksArmed
    kAttentionSuspend = 0x8,   // EmCPUSession::suspendPending
};

// A value that reads like T; storing a nonzero value sets kBit of gRunAttention, storing zero
// clears it. Construction leaves the word alone.
template <class T, uint32_t kBit>
class AttentionFlag {
public:
    constexpr AttentionFlag() = default;
    constexpr AttentionFlag(const AttentionFlag& other) : fValue(other.fValue) {}
    AttentionFlag& operator=(const AttentionFlag& other) {
        Set(other.fValue);
        return *this;
    }
    AttentionFlag& operator=(T value) {
        Set(value);
        return *this;
    }
    operator T() const { return fValue; }

private:
    void Set(T value) {
        fValue = value;
        if (value) {
            gRunAttention |= kBit;
        } else {
            gRunAttention &= ~kBit;
        }
    }
    T fValue{};
};
