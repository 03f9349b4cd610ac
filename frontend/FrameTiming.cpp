#include "frontend/FrameTiming.h"

#include <chrono>
#include <cmath>
#include <limits>

uint64_t SteadyMilliseconds() {
    using namespace std::chrono;
    return uint64_t(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count()) / 1000000;
}

int32_t FrameBudget(uint64_t elapsed, uint64_t& consumed, uint32_t clockRate, bool debuggerStopped) {
    if (debuggerStopped) {
        consumed = elapsed;
        return 0;
    }
    // A consumed time ahead of the clock wraps to a huge lag and restarts the same way.
    if (elapsed - consumed > kMaxFrameLagMs) consumed = elapsed - kLagRestartMs;
    const double cycles = double(elapsed - consumed) * double(clockRate) / 1000.0;
    if (cycles >= double(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
    return int32_t(cycles);
}

void AccountRunCycles(uint64_t& consumed, double& pendingMs, int64_t ran, uint32_t clockRate) {
    // Without a clock nothing can have run; the emulated time simply keeps up.
    if (clockRate == 0 || ran <= 0) return;
    pendingMs += double(ran) / (double(clockRate) / 1000.0);
    const double whole = std::trunc(pendingMs);
    consumed += uint64_t(whole);
    pendingMs -= whole;
}

std::string Utf8ToLatin1(const char* text, size_t maxLength) {
    std::string out;
    if (!text) return out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p && out.size() < maxLength;) {
        const unsigned char c = *p;
        if (c < 0x80) {
            out.push_back(char(c));
            ++p;
        } else if (c >= 0xC0 && c <= 0xC3 && p[1] != 0) {
            out.push_back(char(((c & 3) << 6) | (p[1] & 0x3F)));
            p += 2;
        } else if (c >= 0x80 && c <= 0xBF) {
            ++p;
        } else {
            out.push_back('_');
            ++p;
        }
    }
    // A lead byte 0xC0 with a continuation of 0x80 decodes to a zero byte: the text ends there.
    if (size_t zero = out.find('\0'); zero != std::string::npos) out.resize(zero);
    return out;
}
