// A whole session restore on arbitrary bytes: the session image is read (and inflated), the
// session initialised from its ROM, its memory and every savestate chunk restored through the
// real session, and a restored device then runs for a while and saves again. Uncompressed
// version-2 seeds let the mutations reach the chunks directly.
#include <cstdint>

#include "emulator/EmSession.h"
#include "frontend/Launch.h"
#include "frontend/SessionImage.h"

namespace {

// A few hundredths of a second of the device: timers, interrupts and the exceptions they raise.
constexpr int32_t kCyclesAfterRestore = 300'000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SessionImage image;
    if (!ReadSessionImage({data, size}, image)) return 0;
    if (!RestoreSessionImage(image, std::nullopt)) return 0;
    gSession.RunEmulation(kCyclesAfterRestore);
    gSession.SaveSavestate();
    return 0;
}
